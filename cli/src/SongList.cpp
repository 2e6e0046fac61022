#include "SongList.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace cli {

namespace {

// What tells one file from another whatever the path: device and inode when it can be read,
// otherwise the full path (a missing song still has to be told apart from the others).
std::string identityOf(const juce::File& file) {
    struct stat info {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) == 0)
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    return "path:" + file.getFullPathName().toStdString();
}

// The left half's name for a right half of a pre-split pair, as the import pairs them; empty for
// any other name.
juce::String leftHalfOf(const juce::String& name) {
    if (!name.toLowerCase().endsWith(".r.wav"))
        return {};
    const juce::String stem = name.dropLastCharacters(4);
    return stem.dropLastCharacters(2) + (stem.endsWithChar('R') ? ".L" : ".l") + name.getLastCharacters(4);
}

// The song files directly inside a folder, in name order.
juce::Array<juce::File> songsInFolder(const juce::File& folder) {
    std::vector<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
        if (isSongFileName(entry.getFile().getFileName()))
            files.push_back(entry.getFile());
    // By code point, the same on every machine and locale.
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFileName().toStdString() < b.getFileName().toStdString();
    });
    juce::StringArray names;
    for (const auto& file : files)
        names.add(file.getFileName());
    juce::Array<juce::File> songs;
    for (const auto& file : files) {
        const juce::String left = leftHalfOf(file.getFileName());
        if (left.isEmpty() || !names.contains(left, false))
            songs.add(file);
    }
    return songs;
}

juce::String childShown(const juce::String& folderAsGiven, const juce::File& child) {
    return (folderAsGiven.endsWithChar('/') ? folderAsGiven : folderAsGiven + "/") + child.getFileName();
}

} // namespace

bool isSongFileName(const juce::String& name) {
    static const juce::StringArray extensions{".wav", ".aif", ".aiff", ".flac", ".mp3", ".m4a", ".aac", ".ogg"};
    if (name.startsWithChar('.'))
        return false;
    const juce::String lower = name.toLowerCase();
    for (const auto& extension : extensions)
        if (lower.endsWith(extension) && lower.length() > extension.length())
            return true;
    return false;
}

std::vector<Song> listSongs(const juce::Array<juce::File>& files, const juce::StringArray& given,
                            juce::StringArray& repeats) {
    std::vector<Song> songs;
    std::map<std::string, juce::String> seen; // identity: how the song was first named
    const auto add = [&](const juce::File& file, const juce::String& shown) {
        const auto [first, isNew] = seen.emplace(identityOf(file), shown);
        if (isNew)
            songs.push_back({file, shown, {}, {}});
        else
            repeats.add(shown + " is " + first->second + " again; it is separated once");
    };
    for (int i = 0; i < files.size(); ++i) {
        const juce::File& file = files.getReference(i);
        if (!file.isDirectory()) {
            add(file, given[i]);
            continue;
        }
        const juce::Array<juce::File> inside = songsInFolder(file);
        if (inside.isEmpty())
            songs.push_back({file,
                             given[i],
                             {},
                             "no songs in the folder " + file.getFullPathName() +
                                 " (only the audio files directly inside it are taken, not those in its subfolders)"});
        for (const auto& song : inside)
            add(song, childShown(given[i], song));
    }

    // A song keeps its own name unless an earlier song of the run has it; a number is never one
    // another song of the run is named by.
    std::set<juce::String> ownNames, taken;
    for (const auto& song : songs)
        ownNames.insert(song.file.getFileNameWithoutExtension());
    for (auto& song : songs) {
        if (song.problem.isNotEmpty())
            continue;
        const juce::String name = song.file.getFileNameWithoutExtension();
        juce::String chosen = name;
        for (int n = 2; taken.count(chosen) != 0 || (chosen != name && ownNames.count(chosen) != 0); ++n)
            chosen = name + " (" + juce::String(n) + ")";
        taken.insert(chosen);
        song.projectName = chosen;
    }
    return songs;
}

} // namespace cli
