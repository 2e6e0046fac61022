#include "UiTestSupport.h"

#include "../project/ProjectTestSupport.h"

#include "ui/views/HeaderComponent.h"
#include "ui/views/ProjectView.h"
#include "ui/views/VarnuComponent.h"
#include "ui/views/VisualizerViewport.h"

#include <gtest/gtest.h>

namespace {

using Rect = juce::Rectangle<int>;

class ViewComposition : public ::testing::Test {
protected:
    void SetUp() override { uitest::installLook(); }
};

struct CountingView : ProjectView {
    using ProjectView::ProjectView;
    void projectChanged() override { ++changes; }
    int changes = 0;
};

TEST_F(ViewComposition, AProjectViewHearsOnlyItsOwnProject) {
    VarnuProject project, otherProject;
    CountingView view(project);
    juce::ChangeBroadcaster stranger;

    // A derived view that listens to more than its project passes everything to the base.
    for (juce::ChangeBroadcaster* source :
         {static_cast<juce::ChangeBroadcaster*>(&stranger), static_cast<juce::ChangeBroadcaster*>(&otherProject)})
        view.changeListenerCallback(source);
    otherProject.addChangeListener(&view);
    otherProject.sendSynchronousChangeMessage();
    otherProject.removeChangeListener(&view);
    EXPECT_EQ(view.changes, 0);

    // Registered from construction on, through the project's ordinary asynchronous message.
    project.sendChangeMessage();
    testenv::pumpMessages(50);
    EXPECT_EQ(view.changes, 1);
}

// The five parts of the view, in the order they are added (later ones drawn above earlier ones).
enum Part { options, header, balance, master, viewport, partCount };

juce::Component& part(VarnuComponent& view, Part which) {
    auto* child = view.getChildComponent(which);
    if (child == nullptr)
        throw std::runtime_error("missing child");
    return *child;
}

TEST_F(ViewComposition, PartsAreAddedInDrawingOrder) {
    VarnuComponent view;
    ASSERT_EQ(view.getNumChildComponents(), partCount);
    EXPECT_EQ(part(view, options).getName(), "AlgorithmComponent");
    EXPECT_NE(dynamic_cast<HeaderComponent*>(&part(view, header)), nullptr);
    EXPECT_EQ(part(view, balance).getName(), "RebalanceView");
    EXPECT_EQ(part(view, master).getName(), "MasterVolumeComponent");
    auto* shown = dynamic_cast<VisualizerViewport*>(&part(view, viewport));
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->getViewedComponent(), nullptr);
    EXPECT_EQ(shown->getViewedComponent()->getName(), "VisualizerComponent");
    EXPECT_EQ(part(view, header).getChildComponent(0)->getName(), "TransportHeader");
}

TEST_F(ViewComposition, LayoutSqueezesThePartsInTurnAndNeverBelowZero) {
    // Widths of each part across the view's width: header, waveform area, separation options,
    // balance, master volume.
    struct Widths {
        int width, header, waveform, options, balance, master;
    };
    const Widths widths[] = {
        {0, 0, 0, 0, 0, 0},
        {100, 100, 0, 0, 0, 100},
        {185, 185, 0, 0, 0, 185},
        {300, 300, 0, 0, 115, 185},
        {424, 424, 0, 0, 239, 185},
        {539, 424, 115, 0, 354, 185},
        {540, 424, 116, 0, 355, 185},
        {600, 424, 176, 60, 355, 185},
        {1024, 424, 600, 484, 355, 185},
        {1600, 424, 1176, 1060, 355, 185},
    };
    // The top band and the bottom band across the view's height.
    struct Heights {
        int height, top, bottom;
    };
    const Heights heights[] = {{0, 0, 0},     {1, 0, 1},      {100, 0, 100},   {164, 0, 164},  {165, 0, 165},
                               {166, 1, 165}, {200, 35, 165}, {300, 135, 165}, {500, 335, 165}};

    VarnuComponent view;
    auto& shown = *dynamic_cast<VisualizerViewport&>(part(view, viewport)).getViewedComponent();
    for (const auto& w : widths)
        for (const auto& h : heights) {
            SCOPED_TRACE(testing::Message() << w.width << " by " << h.height);
            view.setSize(w.width, h.height);
            const int a = h.top, d = h.bottom;
            EXPECT_EQ(part(view, header).getBounds(), Rect(0, 0, w.header, a));
            EXPECT_EQ(part(view, viewport).getBounds(), Rect(w.header, 0, w.waveform, a));
            EXPECT_EQ(part(view, options).getBounds(), Rect(0, a, w.options, d));
            EXPECT_EQ(part(view, balance).getBounds(), Rect(w.options, a, w.balance, d));
            EXPECT_EQ(part(view, master).getBounds(), Rect(w.options + w.balance, a, w.master, d));

            // Inside the header: the transport header on top, at most 35 high, the track headers
            // below it.
            const int t = std::min(a, 35);
            auto& head = part(view, header);
            EXPECT_EQ(head.getChildComponent(0)->getBounds(), Rect(0, 0, w.header, t));
            EXPECT_EQ(head.getChildComponent(1)->getBounds(), Rect(0, t, w.header, a - t));
            // The time view is as high as its viewport and keeps its width.
            EXPECT_EQ(shown.getHeight(), a);
            EXPECT_EQ(shown.getWidth(), VarnuComponent::visualizerBaseWidth);

            for (int i = 0; i < partCount; ++i) {
                EXPECT_GE(view.getChildComponent(i)->getWidth(), 0) << i;
                EXPECT_GE(view.getChildComponent(i)->getHeight(), 0) << i;
            }
            // Every size paints, however small its parts.
            if (w.width > 0 && h.height > 0) {
                EXPECT_TRUE(uitest::paint(view).isValid());
            }
        }
}

TEST_F(ViewComposition, HeaderIsFilledAndOutlined) {
    VarnuProject project;
    HeaderComponent head(project);
    head.setSize(424, 135);
    const auto image = uitest::paint(head);
    for (const auto& [x, y] : {std::pair{0, 0}, {423, 0}, {0, 134}, {423, 134}, {200, 0}, {0, 60}})
        EXPECT_EQ(image.getPixelAt(x, y).getARGB(), 0xff808080u) << x << "," << y;
    EXPECT_EQ(image.getPixelAt(1, 1).getARGB(), 0xff1e1e1eu);
}

// Grows for a separated result and shrinks back for the song alone, following its project's own
// change messages: a project in a folder of its own with the song and a three-track result.
TEST_F(ViewComposition, SizeAndBalanceFollowWhatTheProjectPlays) {
    VarnuComponent view;
    auto& project = view.getProject();
    auto& balanceView = part(view, balance);
    EXPECT_EQ(view.getBounds(), Rect(0, 0, 1024, 250));
    EXPECT_FALSE(balanceView.isEnabled());

    // The tabs make a project broadcast when its tab comes to the front.
    project.sendChangeMessage();
    EXPECT_EQ(view.getHeight(), 250) << "change messages arrive asynchronously";
    testenv::pumpMessages(50);
    EXPECT_EQ(view.getBounds(), Rect(0, 0, 1024, 300));
    EXPECT_FALSE(balanceView.isEnabled());

    using testsupport::constant;
    testsupport::addSourceResult(project, 44100.0, 4410, constant(0.1f));
    testsupport::addSeparatedResult(project, AlgorithmType::advanced, 44100.0, 4410, constant(0.1f), constant(0.1f),
                                    constant(0.1f));
    struct Step {
        AlgorithmType select;
        int height;
        bool balanceEnabled;
    };
    const Step steps[] = {
        {AlgorithmType::source, 300, false},
        {AlgorithmType::advanced, 500, true},
        {AlgorithmType::source, 300, false},
        {AlgorithmType::advanced, 500, true},
    };
    for (const auto& step : steps) {
        project.selectAlgorithm(step.select);
        testenv::pumpMessages(50);
        ASSERT_EQ(project.currentAlgorithm, step.select);
        EXPECT_EQ(view.getBounds(), Rect(0, 0, 1024, step.height)) << toInt(step.select);
        EXPECT_EQ(balanceView.isEnabled(), step.balanceEnabled) << toInt(step.select);
        // The bottom band stays, the header and waveform band takes the difference.
        EXPECT_EQ(part(view, header).getHeight(), step.height - 165);
    }
}

} // namespace
