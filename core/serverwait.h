// Core's waits for a server of the realm (the file service, the asset
// manager, the directory service) with the slow-server notice: after about a
// minute of unanswered tries the "not responding" message, and, when the
// node is not marked not responding yet, the mark and the retry/cancel box
// (Retry clears the mark, Cancel while it is set ends Core).
#pragma once

#include <cstdint>
#include <functional>

// The notice of one wait: its "not responding" message and its question.
struct CoreSlowServer {
    int32_t notRespondingMsg;  // 137, 138 or 139
    int32_t questionMsg;       // 234, 235 or 236
};
inline constexpr CoreSlowServer kSlowFileService{137, 234};
inline constexpr CoreSlowServer kSlowAssetManager{138, 235};
inline constexpr CoreSlowServer kSlowDirectory{139, 236};

// The notice itself: the message, and the mark and the box unless the node
// is marked not responding already.
void CoreServerNotResponding(const CoreSlowServer& notice);

// The number of unanswered tries after which the notice comes: 60000 /
// (tries x time-out of one directory request), at least 1.
int32_t CoreSlowServerTries();

// Calls `call` until it answers something else than kS411NoAnswer (-100),
// with the notice every CoreSlowServerTries() unanswered tries: that answer.
int32_t CoreWaitForServer(const std::function<int32_t()>& call, const CoreSlowServer& notice);
