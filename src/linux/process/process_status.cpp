// Reads a process's effective user from /proc/PID/status.
#include "process_status.h"

#include <optional>
#include <string>

#include "files.h"
#include "root.h"
#include "text_parse.h"
#include "user_id.h"

namespace lystrel::linux {

// The token after the real uid is the effective one: "Uid: 1000 0 0 0" gives 0. A value at or
// above kUnknownUid, which includes any that overflows 32 bits, also gives kUnknownUid.
uint32_t ParseEffectiveUid(std::string_view status) {
    std::optional<std::string_view> line = LabelledLine(status, "Uid:");
    if (!line) return kUnknownUid;
    NextToken(*line);  // the real uid
    const std::optional<uint64_t> uid = ParseDecimal(NextToken(*line));
    return uid && *uid < kUnknownUid ? static_cast<uint32_t>(*uid) : kUnknownUid;
}

uint32_t ReadEffectiveUid(uint32_t pid) {
    std::string text;
    if (!ReadFile(HostPath("/proc/" + std::to_string(pid) + "/status"), FileRole::Proc, text)) return kUnknownUid;
    return ParseEffectiveUid(text);
}

}  // namespace lystrel::linux
