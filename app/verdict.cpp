#include "app/verdict.h"

namespace app {

[[gnu::hot]] bool isBulkTerminateKeyword(std::string_view callId) {
  if (callId.empty()) return false;
  for (std::string_view keyword : {std::string_view("all"), std::string_view("own"), std::string_view("foreign")}) {
    if (keyword.starts_with(callId)) return true;
  }
  return false;
}

[[gnu::hot]] Verdict judgeSession(const relay::SessionEntry& entry, std::int64_t cutoff, const FreshIds& freshIds, bool dryRun) {
  if (isFresh(entry.createdUnix, cutoff)) return Verdict::Fresh;
  // rtpengine-ctl reads "terminate a" (or any other prefix of all, own or
  // foreign) as "terminate every call"; a caller who picks such a call id
  // must not be able to end the relay's live calls through us.
  if (isBulkTerminateKeyword(entry.callId)) return Verdict::KeywordRefusal;
  // The relay keys its calls by the exact id bytes, so an honest listing
  // never shows one id on two lines: a stale line that repeats a fresh
  // session's id was forged, and terminating it would end the live call.
  if (freshIds.contains(entry.callId)) return Verdict::ForgedRefusal;
  return dryRun ? Verdict::DryRunReport : Verdict::Terminate;
}

}  // namespace app
