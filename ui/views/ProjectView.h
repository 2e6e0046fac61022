#pragma once

#include <project/VarnuProject.h>

#include <juce_gui_basics/juce_gui_basics.h>

// The base of every view bound to one project. It listens to that project's change messages for
// its whole life and turns them into projectChanged(); messages from any other broadcaster the
// view may also listen to are left to the derived view.
//
// The project must outlive the view (the project view composition destroys its views first).
class ProjectView : public juce::Component, public juce::ChangeListener {
public:
    explicit ProjectView(VarnuProject& project);
    ~ProjectView() override;

    // A derived view that listens to other broadcasters too overrides this and passes the other
    // sources' messages on here, where only the project's reach projectChanged().
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // The project broadcast a change: refresh from its state. Nothing in the base.
    virtual void projectChanged() {}

    VarnuProject& getProject() const { return project; }

protected:
    VarnuProject& project;

private:
    JUCE_DECLARE_NON_COPYABLE(ProjectView)
};
