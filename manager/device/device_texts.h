// The texts the device operations show: questions, results and progress
// status. Texts the document layer shows as well ("File does not exist.",
// "Invalid file." ...) are written once, in document_texts.h; a device
// result code becomes text through the table of win32_error.h
// (CQVUsb::WriteResultMessage).
#pragma once

#include <string_view>

namespace qv70::device_text {

// Questions.
constexpr std::string_view kStartRecording = "Start recording. OK?";
constexpr std::string_view kWriteFile = "Write file '%s'?";
constexpr std::string_view kBackupQuestion = "Create Sonorelay's memory backup file. OK?";
constexpr std::string_view kFormatToWrite = "Format Sonorelay to write files. OK?";
constexpr std::string_view kSetSuppliedDisc = "Set supplied CD-R.";

// Results.
constexpr std::string_view kCannotGetInfoWhileBusy =
    "Cannot get information. \nStop Sonorelay's recording and playback.";
constexpr std::string_view kCannotGetInfoFormat = "Cannot get information. Format Sonorelay.";
// A write's result without a text of its own, and a read that failed.
constexpr std::string_view kErrorDuringWriting = "Error occurred during writing.";
constexpr std::string_view kFailedToSave = "Failed to save.";
constexpr std::string_view kDataWrittenCorrectly = "Data written correctly.";
// A card file whose name cannot become a PC file's name in a folder.
constexpr std::string_view kUnsafeUnitFileName =
    "The unit's file name '%s' cannot be used as a PC file name.";
// A unit that could not be reached or did not take the file to play.
constexpr std::string_view kPlayRefused = "The unit did not start playing.";
// The outcome of a format.
constexpr std::string_view kFormatSucceeded = "OK";
constexpr std::string_view kFormatFailed = "NG";

// Progress status.
constexpr std::string_view kReadingStatus = "Reading "; // + the unit file's name
constexpr std::string_view kWritingStatus = "Writing "; // + the PC file's name
constexpr std::string_view kFinishingStatus = "Finishing process..";
constexpr std::string_view kCancelStatus = "Cancel";
constexpr std::string_view kFormattingStatus = "Formatting";

} // namespace qv70::device_text
