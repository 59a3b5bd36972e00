#pragma once
// Outputs that would destroy an input, or one another: every subcommand that
// writes files refuses them before it reads or writes anything.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/app/cli_args.hpp"
#include "ostrel/app/error.hpp"

namespace ostrel::cli {

// The file a path names, as far as can be told before anything is written.
// An existing file or folder (links followed) is its device and node number,
// so that a symbolic or a hard link names the same file as its target. A
// path that names nothing yet is its absolute form, with the links that do
// exist followed and "." and ".." resolved. Special files (devices, FIFOs,
// sockets: /dev/null, /dev/stdout) are written through as they are and
// destroy nothing stored; they are `Special` and never compared.
struct FileKey {
    enum class Kind { File, Absent, Special } kind = Kind::Absent;
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    std::filesystem::path path;  // for an absent file

    auto operator<=>(const FileKey&) const = default;
};
FileKey file_key(const std::filesystem::path& path);

// One file a run is about to write, with what writes it ("--unrolling").
struct PlannedOutput {
    std::filesystem::path path;
    std::string what;
};

// A folder into which a run writes files of a pattern not known before it
// reads its inputs ("--frames": frame_00000.png, frame_00001.png, …): every
// input in that folder whose name `matches` counts as written.
struct PlannedSeries {
    std::filesystem::path folder;
    std::string what;
    bool (*matches)(std::string_view file_name);
};

// Refuses, with nothing read or written, an output that is one of the inputs
// ("{input} would be overwritten by {what}", the input as the user named
// it) and two different outputs that are one file ("{what} and {what} would
// both write {path}"). An input named twice is no collision, nor is an
// output named twice by the same option.
app::Result<void> check_outputs(std::span<const std::filesystem::path> inputs,
                                std::span<const PlannedOutput> outputs,
                                std::span<const PlannedSeries> series = {});

// The files one unrolling's inputs name: mask, unrolling and parameter file.
std::vector<std::filesystem::path> files_read(const Inputs& inputs);

// Photographs and their masks, given (one per photograph) or, when `masks`
// is empty, found beside them: the files a multi-view run reads.
std::vector<std::filesystem::path> photographs_and_masks(std::span<const std::filesystem::path> photos,
                                                         std::span<const std::filesystem::path> masks);

}  // namespace ostrel::cli
