// CWindowDayPage: the day page of the collector window program, served while the window
// listens (from PLAY to STOP or the window's end), with the settings the program read at
// its start; the service serves its own the same way for its whole run. The window's thread
// only (IListeningWatcher's calls come from there).
#pragma once

#include "collector/core/window/collector_window_core.h"
#include "collector/web/day_page.h"
#include "collector/web/page_source.h"

class CWindowDayPage : public IListeningWatcher {
  public:
    // Reads PAGE_PORT, PAGE_ADDRESS and PAGE_ALLOW from the collector's settings (one line
    // in the log when they are not usable: no page then). window not owned; it outlives
    // this object or has its watcher set to null first.
    explicit CWindowDayPage(CCollectorWindowCore& window);
    ~CWindowDayPage() override;  // the page stops

    void OnListening() override;
    void OnListeningEnds() override;

  private:
    CCorePageSource source_;
    SPageConfig config_;
    CDayPage page_;
};
