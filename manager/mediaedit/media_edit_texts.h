// The media page editor's own texts, shared by the editor and the command line.
#pragma once

namespace qv70::media_text {

// Fixed message texts of the media page editor, kept as constexpr character arrays so that the
// command line prints the same words the editor shows.
inline constexpr char kTitle[] = "Initialize SmartMedia.";
inline constexpr char kDesignateFilename[] = "Designate a filename.";
inline constexpr char kCannotAccessFiles[] = "Cannot access files.";
inline constexpr char kFailedToWrite[] = "Failed to write data.";
inline constexpr char kWrittenCorrectly[] = "Data written correctly.";
inline constexpr char kFileSaved[] = "File saved.";
inline constexpr char kFailedToSave[] = "Failed to save.";
inline constexpr char kCannotReadPage[] = "Cannnot read page data."; // spelled so
inline constexpr char kNoSuchPage[] = "Page data for designated logical page number does not exist.";
// The embedded line break puts the question on a line of its own.
inline constexpr char kCreateFile[] = "Designated file does not exist. \nCreate a new file?";
inline constexpr char kWriteFilesOk[] = "Write files. OK?";
// A printf-style format: %d takes the block number as an int.
inline constexpr char kDeleteBlockFormat[] = "Delete block No. %d.";
inline constexpr char kDeleteAllBlocks[] = "Delete all blocks.";
inline constexpr char kError[] = "Error";
inline constexpr char kNoFile[] = "(no file)";

} // namespace qv70::media_text
