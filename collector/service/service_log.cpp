// CServiceLog: standard error, the event log and the bounded log file, for each line.
#include "collector/service/service_log.h"

#include "foundation/disk_file.h"
#include "foundation/process.h"

namespace {

constexpr const char* kProgram = "Tarvex collector-service: ";

}  // namespace

CServiceLog::CServiceLog(ILogSink* events, uint64_t limit) : events_(events), file_(limit) {}

int CServiceLog::Open(const CByteString& dataFolder) {
    CreateFolder(dataFolder);  // an existing folder, or one that cannot be made, goes on
    path_ = dataFolder;
    path_.AppendText("/");
    path_.AppendText(SV_LOG_FILE);
    CByteString failure;
    if (file_.Open(path_, failure)) {
        return 1;
    }
    CByteString line(kProgram);
    line.AppendString(failure);
    line.AppendText("; its lines go to the event log only\n");
    fileFailed_.store(1);
    WriteElsewhere(line.Text(), line.Length());
    return 0;
}

void CServiceLog::WriteLine(const char* line, size_t length) {
    WriteElsewhere(line, length);
    if (file_.Write(line, length)) {
        if (fileFailed_.load(std::memory_order_relaxed)) {
            fileFailed_.store(0);  // a later failure is said again
        }
        return;
    }
    if (fileFailed_.exchange(1) == 0) {
        CByteString told(kProgram);
        told.AppendText("the log file ");
        told.AppendString(path_);
        told.AppendText(
            " takes no lines now (the disk is full, or another program holds it); they go to "
            "the event log only until it takes them again\n");
        WriteElsewhere(told.Text(), told.Length());
    }
}

void CServiceLog::WriteElsewhere(const char* line, size_t length) {
    WriteStandardError(line, length);
    if (events_ != nullptr) {
        events_->WriteLine(line, length);
    }
}
