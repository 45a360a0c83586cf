// The fixed texts of the information file "QV70.CSV" (PC and unit form).
#pragma once

#include <cstddef>
#include <string_view>

namespace qv70 {

constexpr std::string_view kInformationFileName = "QV70.CSV";

// Line 1: this text, the four interval digits of slots 1 to 4, then
// anything. Readers recognise a file by its first kHeaderMatchChars only.
constexpr std::string_view kHeaderText = "QV-70series information file ";
constexpr size_t kHeaderMatchChars = 28;
constexpr size_t kIntervalDigitsOffset = 29; // 0-based, after the blank

constexpr std::string_view kModelLabel = "Model:";
constexpr std::string_view kColumnsLine = "No.,FILENAME,size(KByte),time(sec),Interval,comment";
constexpr std::string_view kProjectLabel = "Project:";
constexpr std::string_view kCreatorLabel = "Creater:"; // spelled so in every stored file
constexpr std::string_view kExplanationLabel = "Explanation:";

constexpr std::string_view kLineBreak = "\r\n";
constexpr char kEndOfFileMark = '\x1A';

// A hand-made file larger than this is read only up to here; files the
// program writes stay far below it (13 short lines and 256 explanation chars).
constexpr size_t kMaxInformationFileBytes = 1 << 20;

} // namespace qv70
