#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The keys of the user settings file and the value each one has while it is absent.
namespace settings {

inline constexpr const char* audioDevice = "audio_device"; // XML element; absent: default device
inline constexpr const char* autoSeparate = "auto_separate";
inline constexpr const char* autoAlgorithm = "auto_algorithm";
inline constexpr const char* pageScroll = "page_scroll";
inline constexpr const char* serverChoice = "server_choice";
inline constexpr const char* targetServer = "target_server"; // absent: the release API base
inline constexpr const char* recentFiles = "recent_files";   // full paths joined by "\n"
inline constexpr const char* returnOnStop = "return_on_stop";
inline constexpr const char* importConfirm = "import_confirm";
inline constexpr const char* language = "language";
inline constexpr const char* userShortcuts = "user_shortcuts"; // XML element; absent: defaults only
inline constexpr const char* tooltipsEnabled = "tooltips_enabled";
inline constexpr const char* showRebalanceWarning = "show_rebalance_warning";
inline constexpr const char* waveformClickMutes = "wavform_click_mutes";
inline constexpr const char* lastAccessToken = "last_access_token";
inline constexpr const char* lastTokenType = "last_token_type";
// Its absence means the user has not been asked yet, which differs from a stored false.
inline constexpr const char* enableAnalytics = "enable_application_usage_analytics";
inline constexpr const char* analyticsTesting = "analytics_testing";
inline constexpr const char* testMode = "test_mode";

namespace defaults {
inline constexpr bool autoSeparate = true;
inline constexpr int autoAlgorithm = 5; // advanced
inline constexpr bool pageScroll = false;
inline constexpr bool serverChoice = false;
inline constexpr bool returnOnStop = false;
inline constexpr bool importConfirm = true;
inline constexpr int language = 1000; // English
inline constexpr bool tooltipsEnabled = false;
inline constexpr bool showRebalanceWarning = true;
inline constexpr bool waveformClickMutes = true;
inline constexpr bool analyticsTesting = false;
inline constexpr bool testMode = false;
} // namespace defaults

// "auto_algorithm" with its repair: the unassigned algorithm types 1 and 3 read as 5, and 5 is
// written back so that the file is corrected.
int readAutoAlgorithm(juce::PropertiesFile& file);

// True when "server_choice" or "test_mode" is set: only then is "target_server" honoured.
bool useTargetServer(juce::PropertiesFile& file);

} // namespace settings
