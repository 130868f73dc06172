// IPageSource: what the day page reads of a running collector, all of it kept already for
// its status line: the facts, the connected terminals and the table rows go to now.
// CCorePageSource reads them from a CCollectorCore. The page calls these on its own feed
// thread, never on a connection's worker; each is a few atomic reads, the listener's lock
// for the listening state, or the connection list's lock for a copy of the list.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "collector/core/collector_core.h"
#include "collector/core/collector_status.h"
#include "foundation/byte_string.h"

class IPageSource {
  public:
    virtual ~IPageSource() = default;
    virtual SCollectorFacts Facts() = 0;
    // At most limit connected terminals into out (emptied first), first connected first.
    virtual void Terminals(std::vector<STerminalFacts>& out, size_t limit) = 0;
    // The day table rows go to now (TAB<yyyymmdd>); empty while there is none.
    virtual CByteString TableName() = 0;
};

class CCorePageSource : public IPageSource {
  public:
    // core not owned, outlives the source. tableName tells the table rows go to now; without
    // it, theTableName (the day store's, fixed for the run).
    explicit CCorePageSource(CCollectorCore& core,
                             std::function<CByteString()> tableName = nullptr)
        : core_(core), tableName_(std::move(tableName)) {}

    SCollectorFacts Facts() override { return core_.Facts(); }
    void Terminals(std::vector<STerminalFacts>& out, size_t limit) override {
        core_.DescribeTerminals(out, limit);
    }
    CByteString TableName() override;

  private:
    CCollectorCore& core_;
    std::function<CByteString()> tableName_;
};
