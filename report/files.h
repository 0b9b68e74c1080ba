// The files of a rig-report run: the recordings that its arguments name
// (files, and folders of them), and the output files, each written whole or
// not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rig::report {

struct InputFile {
  std::string path;          // as given, or the folder as given joined with the name
  std::uint64_t bytes = 0;   // size of a regular file; 0 otherwise
  std::string refusal;       // when the path is a folder that cannot be read: the message
};

// The recordings named by `arguments`, in order. A folder stands for the
// regular files in it (symbolic links to them included), sorted by name in
// byte order; with `recursive`, the files of its subfolders too, in path
// order, without following links to folders. Names that start with a dot are
// hidden and left out, and so are the files in `exclude` (the run's own
// output files). Anything else is a recording path, taken as given: reading
// it says whether it is one.
std::vector<InputFile> expand_inputs(std::span<const std::string> arguments, bool recursive,
                                     std::span<const std::string> exclude);

struct OutputFile {
  std::string path;
  std::string text;
};

// Writes every file whole or not at all: each text goes to a new hidden file
// in its target's folder, is flushed to the disk, and only when all of them
// are written are they renamed over their targets (which keep the mode an
// existing target had). A target that exists but is not a regular file (a
// device, a pipe) is written directly. When a text cannot be written, no
// regular target has changed. On failure `message` holds what the programs
// print for the same failure: "Error! Opening file out file" (no line end)
// when a file cannot be created, otherwise one "Error! writing the output
// file failed: ..." line.
bool write_outputs(std::span<const OutputFile> files, std::string& message);

}  // namespace rig::report
