#include "app/ProjectSaving.h"

#include <project/VarnuProject.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace projectsaving {
namespace {

fs::path pathOf(const juce::File& file) {
    return fs::path(file.getFullPathName().toStdString());
}

DialogText failure(const char* literal, const juce::File& where, const std::error_code& error = {}) {
    DialogText text = DialogText::own(literal) + DialogText::outside(" " + where.getFullPathName());
    if (error)
        text = text + DialogText::outside(": " + juce::String::fromUTF8(error.message().c_str()));
    return text;
}

bool sameContents(const fs::path& a, const fs::path& b) {
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    if (!first || !second)
        return false;
    std::vector<char> x(1 << 16), y(1 << 16);
    for (;;) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        const auto n = first.gcount();
        if (n != second.gcount() || !std::equal(x.begin(), x.begin() + n, y.begin()))
            return false;
        if (n == 0 || !first || !second)
            return first.eof() && second.eof() && first.gcount() == second.gcount();
    }
}

// Every regular file and folder below `source` has its counterpart below `copy`, files with the
// same bytes.
bool copyIsWhole(const fs::path& source, const fs::path& copy) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
        const fs::path counterpart = copy / fs::relative(it->path(), source, error);
        if (error)
            return false;
        if (it->is_directory(error)) {
            if (!fs::is_directory(counterpart, error))
                return false;
        } else if (it->is_regular_file(error)) {
            if (!fs::is_regular_file(counterpart, error) ||
                fs::file_size(it->path(), error) != fs::file_size(counterpart, error) ||
                !sameContents(it->path(), counterpart))
                return false;
        }
    }
    return !error;
}

} // namespace

Result moveFolder(const juce::File& source, const juce::File& destination, bool allowRename) {
    const fs::path from = pathOf(source), to = pathOf(destination);
    std::error_code error;
    if (fs::exists(fs::symlink_status(to, error)))
        return {failure("The destination already exists:", destination)};
    if (allowRename) {
        fs::rename(from, to, error);
        if (!error)
            return {};
        // Only a move across file systems is worth a copy; anything else fails the same way then.
        if (error != std::errc::cross_device_link)
            return {failure("The project's files could not be moved to", destination, error)};
    }
    fs::copy(from, to, fs::copy_options::recursive, error);
    if (error || !copyIsWhole(from, to)) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return {failure("The project's files could not be copied to", destination, error)};
    }
    // The copy is whole: the source can go. Should that fail half way, the copy stays the
    // project's files and what is left of the source is only a leftover in the temporary area.
    fs::remove_all(from, error);
    return {};
}

Result saveAs(VarnuProject& project, const juce::File& target) {
    const fs::path to = pathOf(target);
    std::error_code error;
    const auto status = fs::symlink_status(to, error);
    const bool existed = fs::exists(status);
    if (existed && !(fs::is_directory(status) && fs::is_empty(to, error) && !error))
        return {failure("A project cannot be saved over something that already exists:", target)};
    if (!existed && !target.createDirectory())
        return {failure("The folder could not be created:", target)};

    const juce::File oldFolder = project.getProjectFolder();
    const juce::File oldResources = oldFolder.getChildFile(VarnuProject::resourcesFolderName);
    const juce::File newResources = target.getChildFile(VarnuProject::resourcesFolderName);
    const bool hadResources = oldResources.isDirectory();

    const auto undoTarget = [&] {
        target.getChildFile(target.getFileName() + VarnuProject::projectFileExtension).deleteFile();
        if (!existed)
            target.deleteFile(); // only when empty: anything else there stays
    };

    if (hadResources) {
        if (Result moved = moveFolder(oldResources, newResources); !moved.ok()) {
            undoTarget();
            return moved;
        }
    }
    project.setProjectFolder(target);
    if (project.save())
        return {};

    // The file could not be written: everything goes back where it was, and the project with it
    // (a temporary project's own folder makes it temporary again).
    Result result{failure("The project could not be saved in", target)};
    oldFolder.createDirectory();
    if (hadResources && !moveFolder(newResources, oldResources).ok())
        result.error = result.error + DialogText::own("\n") + failure("Its files are kept in", newResources);
    project.setProjectFolder(oldFolder);
    project.markModified();
    undoTarget();
    return result;
}

} // namespace projectsaving
