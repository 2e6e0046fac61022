/*
 * Registers the view with its project on construction and removes it on destruction, before the
 * pointer goes stale.
 */
#include "ui/views/ProjectView.h"

ProjectView::ProjectView(VarnuProject& p) : project(p) {
    project.addChangeListener(this);
}

ProjectView::~ProjectView() {
    project.removeChangeListener(this);
}

void ProjectView::changeListenerCallback(juce::ChangeBroadcaster* source) {
    if (source == &project)
        projectChanged();
}
