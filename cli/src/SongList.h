#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace cli {

// One song of a "separate" run and the project it becomes.
struct Song {
    juce::File file;
    juce::String shown;       // how progress lines and the summary name it: as given, or folder/name
    juce::String projectName; // the project's folder (and file) name inside --out
    juce::String problem;     // set when the argument gave no song at all (a folder without songs)
};

// Whether a folder's file of this name is taken as a song: an audio extension the import reads
// (WAV, AIFF, FLAC, MP3, M4A/AAC, Ogg), and not hidden (a "._Song.mp3" beside a copied song is
// no song).
bool isSongFileName(const juce::String& name);

// The songs of the arguments (`given` as typed, `files` resolved), in order. A file is taken as it
// is; a folder stands for the song files directly inside it, in name order, without looking into
// its subfolders (a project folder keeps WAV files of its own there), and the right half of a
// pre-split pair ("Song.R.wav" beside "Song.L.wav") is left to its left half, which imports both.
// The same file met again, by any path, is kept once, at its first place. Songs whose names would
// give the same project are numbered in order: "Song", "Song (2)", "Song (3)", skipping names
// another song of the run has of its own; so the projects of one run never share a folder, and the
// same arguments always give the same names.
// `repeats` receives a line for each song left out that way.
std::vector<Song> listSongs(const juce::Array<juce::File>& files, const juce::StringArray& given,
                            juce::StringArray& repeats);

} // namespace cli
