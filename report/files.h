// The files of a rig-report run: the recordings that its arguments name
// (files, and folders of them), and the output files, each written whole or
// not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rig::report {

struct InputFile {
  std::string path;          // as given, or the folder as given joined with the name
  std::uint64_t bytes = 0;   // size of a regular file; 0 otherwise
  std::string refusal;       // when the path is a folder that cannot be read: the message
};

// Which files of a folder are recordings.
struct FolderSelection {
  bool recursive = false;            // the files of its subfolders too
  std::vector<std::string> patterns;  // file name globs (fnmatch); a recording matches one
  std::vector<std::string> exclude;   // the run's own files, never recordings
};

// The regular files of one folder argument that matched no pattern, by their
// paths within the folder, in the order the recordings would have had.
struct LeftOut {
  std::string folder;  // as given
  std::vector<std::string> names;
};

struct ExpandedInputs {
  std::vector<InputFile> files;
  std::vector<LeftOut> left_out;  // only folders that left something out
};

// The recordings named by `arguments`, in order. A folder stands for the
// regular files in it (symbolic links to them included) whose names match
// one of the patterns, sorted by name in byte order; when recursive, the
// files of its subfolders too, in path order, without following links to
// folders. Names that start with a dot are hidden and left out silently, and
// so are the excluded files. Anything else is a recording path, taken as
// given whatever its name: reading it says whether it is one.
ExpandedInputs expand_inputs(std::span<const std::string> arguments, const FolderSelection& how);

// The note on standard error about one folder's left-out files: how many,
// and the first few names, e.g.
// "Note: left out 4 files of runs/ that match no --pattern (*.txt): a.pdf,
// b.xlsx, c.md and 1 more" (one line).
std::string left_out_note(const LeftOut& left, std::span<const std::string> patterns);

// Whether two paths name the same file: the same existing file, or, for
// files still to be made, the same place once links and dots are resolved.
bool same_file(const std::string& a, const std::string& b);

// Takes the text of an output piece by piece, in order, as it is made;
// false when the file cannot take it (the maker then stops).
using TextSink = std::function<bool(std::string_view piece)>;

struct OutputFile {
  std::string role;  // "report" or "summary": what the messages call it
  std::string path;
  std::string text;
  // When set, makes the rest of the text (after `text`) on the thread that
  // writes the file and hands it to the sink piece by piece, in order: a
  // large text is written as it is made, never held whole, and one file is
  // made while another is written.
  std::function<void(const TextSink&)> make_text = {};
};

// Whether every output could be written, checked before anything is
// analysed: it is not an input (a recording among `inputs`), not a folder,
// and a file can be created beside it (its folder exists and may be written);
// a device or pipe must be writable. Leaves no file behind. On failure
// `message` is one line, "Error! cannot write <role> <path>: <reason>".
bool check_outputs(std::span<const OutputFile> files, std::span<const InputFile> inputs, std::string& message);

// Writes every file whole or not at all: each text goes to a new hidden file
// in its target's folder and is flushed to the disk, all files at once (the
// first on the calling thread, each other one on a thread of its own); only
// when all of them are written are they renamed over their targets, in
// order (which keep the mode an existing target had), and the renames
// flushed to the disk too. A target that exists but is not a regular file (a
// device, a pipe) is written directly, in order, once every other file is
// staged. When a text cannot be written, no regular target has changed. On
// failure `message` is one line, "Error! cannot write <role> <path>:
// <reason>" (of the first file that failed); an exception from make_text is
// passed on once the staged files are removed.
bool write_outputs(std::span<const OutputFile> files, std::string& message);

}  // namespace rig::report
