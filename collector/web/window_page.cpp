/*
 * Reads the page's configuration once, at construction, and starts page_ with it each time
 * listening begins. When the section or a key cannot be used, settings.port stays 0, which means
 * no page. A change in the settings therefore needs a new object, not another PLAY.
 */
#include "collector/web/window_page.h"

#include "collector/core/store/data_source.h"
#include "collector/core/store/day_store.h"
#include "collector/web/page_settings.h"
#include "foundation/log_line.h"
#include "foundation/module_path.h"
#include "foundation/settings.h"
#include "foundation/settings_file.h"

CWindowDayPage::CWindowDayPage(CCollectorWindowCore& window) : source_(window) {
    config_.logPrefix = "Tarvex collector";
    config_.dataSource = DS_NAME;
    MakeDataFolder(CModulePath().GetFolder(), config_.dataFolder);
    CSettingsStore store;
    if (!OpenSectionForReading(SF_SECTION, store)) {
        return;  // the window says what was wrong with the file; no page
    }
    CByteString failure;
    if (!ReadPageSettings(store, config_.settings, failure)) {
        WriteLogFormat("Tarvex collector: %s in %s; the day page is not served\n", failure.Text(),
                       SectionFilePath(SF_SECTION).Text());
    }
}

CWindowDayPage::~CWindowDayPage() {
    // Also reached when listening never began or has ended already, so Stop has to accept a page
    // that is not running.
    page_.Stop();
}

void CWindowDayPage::OnListening() {
    page_.Start(config_, source_);
}

void CWindowDayPage::OnListeningEnds() {
    page_.Stop();
}
