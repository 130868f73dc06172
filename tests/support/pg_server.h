// Linux only: a PostgreSQL server of a test's own, made by scripts/pg-server in a temporary
// folder on a free loopback port, which the test may stop and start again and whose log it
// may read. Stopped and removed with the object. Used on one thread.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/odbc_fixture.h"
#include "tests/support/temp_folder.h"

// scripts/pg-server: TARVEX_PG_SERVER, or found above the test program (the build folders
// sit in the source tree). "" when not found.
inline std::string PgServerScript() {
    const char* given = std::getenv("TARVEX_PG_SERVER");
    if (given != nullptr && *given != 0) {
        return given;
    }
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", ignored);
    for (int up = 0; up < 8 && folder.has_parent_path(); ++up) {
        folder = folder.parent_path();
        if (std::filesystem::exists(folder / "scripts" / "pg-server", ignored)) {
            return (folder / "scripts" / "pg-server").string();
        }
    }
    return "";
}

class CPrivatePgServer {
  public:
    CPrivatePgServer() = default;
    CPrivatePgServer(const CPrivatePgServer&) = delete;
    CPrivatePgServer& operator=(const CPrivatePgServer&) = delete;
    ~CPrivatePgServer() {
        if (!folder_.empty()) {
            Stop();
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    // Starts the server: the first time a new cluster, after Stop the same one on the same
    // port. false when the script is not found or the server does not start.
    bool Start() {
        if (folder_.empty()) {
            script_ = PgServerScript();
            folder_ = script_.empty() ? "" : MakeTempFolder("tarvex-pgserver");
            if (folder_.empty()) {
                return false;
            }
        }
        for (const std::string& line :
             RunCommand("bash " + ShellQuoted(script_) + " start " + ShellQuoted(folder_))) {
            const std::string prefix = "export TARVEX_PG_DSN_ATTRS='";
            if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size()) {
                attributes_ = line.substr(prefix.size(), line.size() - prefix.size() - 1);
                return true;
            }
        }
        return false;
    }
    void Stop() { RunCommand("bash " + ShellQuoted(script_) + " stop " + ShellQuoted(folder_)); }

    // "Servername=...;Port=...;Database=tarvex;Username=tarvex" once started.
    const std::string& Attributes() const { return attributes_; }
    // The same for another role of the server.
    std::string AttributesAs(const std::string& role) const {
        std::string attributes = attributes_;
        const std::string user = "Username=tarvex";
        const size_t at = attributes.find(user);
        if (at != std::string::npos) {
            attributes.replace(at, user.size(), "Username=" + role);
        }
        return attributes;
    }
    // The server's log: its messages, and each failed statement's text after its ERROR.
    std::string LogFile() const { return folder_ + "/server.log"; }

  private:
    std::string script_;
    std::string folder_;
    std::string attributes_;
};
