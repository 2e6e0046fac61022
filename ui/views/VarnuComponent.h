#pragma once

#include "ui/views/AlgorithmComponent.h"
#include "ui/views/HeaderComponent.h"
#include "ui/views/MasterVolumeComponent.h"
#include "ui/views/RebalanceView.h"
#include "ui/views/VisualizerComponent.h"
#include "ui/views/VisualizerViewport.h"

#include <project/ProjectServices.h>
#include <project/VarnuProject.h>

#include <juce_gui_basics/juce_gui_basics.h>

// One open project as one tab shows it: the view owns the project and arranges the views that show
// and control it. The top band holds the transport and track headers at the left and the scrolling
// waveform area beside them; the bottom band, 165 pixels high, holds from the left the separation
// options, the separation balance and the master volume. The view grows when a separated result
// plays, to make room for three track rows, and enables the balance controls only then.
//
// It is made with the services every project of the program is given (the separation job factory
// and the rest; the interface never reaches the service client itself), and always with a new
// empty project: opening a project file loads it into the project of a tab made for it, which is
// how the program opens files.
class VarnuComponent : public juce::Component, public juce::ChangeListener {
public:
    static constexpr int viewWidth = 1024;
    static constexpr int initialHeight = 250;
    static constexpr int songHeight = 300;      // nothing loaded, or the song alone
    static constexpr int separatedHeight = 500; // three track rows
    static constexpr int bottomBandHeight = 165;
    static constexpr int headerWidth = 424;
    static constexpr int masterVolumeWidth = 185;
    static constexpr int balanceViewWidth = 355;
    // The time view's width at zoom 1; the waveform area is as wide in a 1024-pixel view.
    static constexpr int visualizerBaseWidth = 600;

    explicit VarnuComponent(ProjectServices services = {});
    ~VarnuComponent() override;

    VarnuProject& getProject() { return project; }
    // The application answers the balance panel's one-time warning through it.
    RebalanceView& getBalanceView() { return balanceView; }
    VisualizerComponent& getVisualizer() { return visualizer; }
    AlgorithmComponent& getSeparationOptions() { return separationOptions; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

private:
    // The project first, so that it is made before its views and deleted after them.
    VarnuProject project;
    AlgorithmComponent separationOptions;
    HeaderComponent header;
    RebalanceView balanceView;
    MasterVolumeComponent masterVolume;
    VisualizerComponent visualizer;
    // After what it shows, so that it lets go of it before it goes.
    VisualizerViewport viewport;

    JUCE_DECLARE_NON_COPYABLE(VarnuComponent)
};
