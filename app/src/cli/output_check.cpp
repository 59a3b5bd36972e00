/*
 * Compares the files a run means to write with those it reads and with each other, and returns an
 * error naming the first clash. Files are compared by FileKey rather than by path text, so
 * different spellings of one file meet. check_outputs indexes the inputs by key, then tests each
 * series against its folder, then the single outputs. The functions at the end gather the input
 * lists that callers hand to it.
 */
#include "ostrel/app/output_check.hpp"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "ostrel/app/find_mask.hpp"

namespace ostrel::cli {

namespace fs = std::filesystem;

namespace {

// The path a write to `path` lands on: symbolic links followed, as the
// writers follow them, as long as they exist (a bounded number of hops).
fs::path followed(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        // lstat looks at the link itself, so a dangling link is still followed to the absent file
        // that a write through it would create.
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        std::error_code ec;
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) break;
        // A relative link target counts from the link's own folder: a/l pointing to b.png gives
        // a/b.png.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

}  // namespace

FileKey file_key(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        // Pipes, devices and the like all share one key, so callers must skip Special before
        // comparing, or two unrelated devices would look like one file.
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            return FileKey{.kind = FileKey::Kind::Special, .device = 0, .node = 0, .path = {}};
        // Device and inode number identify an existing file, so hard links and symbolic links to
        // it get the same key.
        return FileKey{.kind = FileKey::Kind::File,
                       .device = static_cast<std::uint64_t>(info.st_dev),
                       .node = static_cast<std::uint64_t>(info.st_ino),
                       .path = {}};
    }
    std::error_code ec;
    // weakly_canonical leaves a dangling link unresolved, so the links are followed first.
    fs::path absolute = fs::absolute(followed(path), ec);
    if (ec) absolute = path;
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (ec) canonical = absolute.lexically_normal();
    return FileKey{.kind = FileKey::Kind::Absent, .path = std::move(canonical)};
}

app::Result<void> check_outputs(std::span<const fs::path> inputs, std::span<const PlannedOutput> outputs,
                                std::span<const PlannedSeries> series) {
    std::map<FileKey, const fs::path*> read;  // the first input naming each file
    for (const fs::path& input : inputs) {
        FileKey key = file_key(input);
        if (key.kind != FileKey::Kind::Special) read.try_emplace(std::move(key), &input);
    }
    for (const PlannedSeries& s : series) {
        const auto refuse = [&](const fs::path& input) -> app::Result<void> {
            return std::unexpected(app::Error(fmt::format("{} would be overwritten by {}", input.string(), s.what)));
        };
        // Files of the series that exist already, links among them, and
        // inputs that would be among its files once written.
        std::error_code ec;
        // A folder that cannot be opened, such as one not made yet, sets ec and the loop is
        // skipped.
        for (fs::directory_iterator it(s.folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (!s.matches(it->path().filename().string())) continue;
            if (const auto input = read.find(file_key(it->path())); input != read.end())
                return refuse(*input->second);
        }
        const FileKey folder = file_key(s.folder);
        for (const fs::path& input : inputs) {
            const fs::path target = followed(input);
            if (!target.has_filename() || !s.matches(target.filename().string())) continue;
            // A bare file name has an empty parent path, which stat would reject; "." stands for
            // it.
            if (file_key(target.parent_path().empty() ? fs::path(".") : target.parent_path()) == folder)
                return refuse(input);
        }
    }
    std::map<FileKey, const PlannedOutput*> written;
    for (const PlannedOutput& output : outputs) {
        FileKey key = file_key(output.path);
        if (key.kind == FileKey::Kind::Special) continue;
        if (const auto input = read.find(key); input != read.end())
            return std::unexpected(
                app::Error(fmt::format("{} would be overwritten by {}", input->second->string(), output.what)));
        const auto [it, inserted] = written.try_emplace(std::move(key), &output);
        // Entries with the same `what` may share a file; only different ones clash.
        if (!inserted && it->second->what != output.what)
            return std::unexpected(app::Error(fmt::format("{} and {} would both write {}", it->second->what,
                                                          output.what, output.path.string())));
    }
    return {};
}

std::vector<fs::path> files_read(const Inputs& inputs) {
    std::vector<fs::path> files{inputs.mask, inputs.unrolling};
    if (inputs.params) files.push_back(*inputs.params);
    return files;
}

std::vector<fs::path> photographs_and_masks(std::span<const fs::path> photos, std::span<const fs::path> masks) {
    std::vector<fs::path> inputs(photos.begin(), photos.end());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        // Non-empty masks must match photos one to one, as masks[i] is not range-checked;
        // run_stitch and run_fit_proxy compare the counts beforehand.
        const std::optional<fs::path> mask = masks.empty() ? find_mask(photos[i]) : std::optional<fs::path>(masks[i]);
        if (mask) inputs.push_back(*mask);
    }
    return inputs;
}

}  // namespace ostrel::cli
