#pragma once

#include "ui/views/ProjectView.h"

// Stands in for a project view that is not there yet: it holds its place in the layout under the
// view's component name and shows that name, dimly, in the dark look. Each is replaced by the real
// view in its member declaration; the layout that places it stays as it is.
class PlaceholderView : public ProjectView {
public:
    PlaceholderView(VarnuProject& project, const juce::String& componentName);

    void paint(juce::Graphics& g) override;
    void enablementChanged() override { repaint(); }
};
