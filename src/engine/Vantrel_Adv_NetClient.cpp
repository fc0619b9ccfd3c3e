// The network client inside a player: connecting, sending the player's frames,
// the receive pump and the handlers that keep the remote players in step.
#include "Vantrel_Adv_NetClient.h"

#include "DoublyLinkedList.h"
#include "HighResTimer.h"
#include "Platform_Socket.h"
#include "Vantrel_Adv_NetPackets.h"
#include "Vantrel_Adv_Player.h"
#include "Vantrel_Adv_Plugin.h"
#include "Vantrel_Common.h"
#include "Zelvik_RotationSystem.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// Passed to Platform_Socket_ConnectFrom as its timeout, so a host that does not answer within 5000
// ms fails the connect.
constexpr int32_t kConnectTimeoutMs = 5000;
// Each receive reads into a stack buffer of this size. A pump can make up to 64 KiB / 4 KiB = 16
// full reads before its budget runs out.
constexpr uint32_t kChunk = 4096;
// A pump reads at most this much per call so a flooding server cannot stall the
// frame loop.
constexpr uint32_t kPumpBudget = 64 * 1024;
// Once the remote list holds this many players, further PlayerJoined announcements are dropped
// without notice.
constexpr int32_t kMaxRemotePlayers = 1024;
// CheckSum logs at most one out-of-sync warning per player in any span of this many milliseconds.
constexpr uint32_t kOutOfSyncIntervalMs = 1000;

enum ClientEvent : uint8_t { Event_Connect = 1, Event_Data = 2, Event_Closed = 4 };

// Sockets are initialised on the first Player_Connect. If Platform_Socket_Init fails, this stays
// false and the next connect tries again.
bool networkReady = false;

// One queue of client network events for the whole process (the engine serves
// one connected local player per process). Each pump adds at most one event and
// consumes them all, so a tiny ring is enough.
struct {
    // A ring buffer: head is the oldest waiting event and count is how many wait, so (head +
    // count) % 16 is the next free slot.
    uint8_t kinds[16];
    uint32_t head = 0, count = 0;
} clientEvents;

// When the ring is full, the new event is dropped. For example, with head 14 and count 3, the
// event is written to slot (14 + 3) % 16 = 1.
void PushEvent(uint8_t kind) {
    if (clientEvents.count == sizeof clientEvents.kinds) return;
    clientEvents.kinds[(clientEvents.head + clientEvents.count++) % sizeof clientEvents.kinds] =
        kind;
}

// When each server-held player last logged an out-of-sync line.
std::unordered_map<const Player*, uint32_t> lastOutOfSync;

// Sends the line to the host's message output for this player, as a NUL-terminated UTF-16 string.
void Log(Player* p, const std::u16string& line) {
    Common_OutputMessage(p, line.c_str());
}

// Turns the UTF-16 host name into UTF-8 for the socket layer, and a null pointer gives an empty
// string. A high surrogate followed by a low one becomes one code point, for example 0xD83D 0xDE00
// → 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its pair is encoded on its own.
std::string ToUtf8(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) {
        uint32_t c = *s;
        if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
            ++s;
        }
        // The byte count follows the code point: below 0x80 one byte, below 0x800 two, below
        // 0x10000 three, otherwise four. For example, 0xE9 becomes 0xC0 | 3 = 0xC3, then 0x80 |
        // 0x29 = 0xA9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Looks at a queue's head element, or gives null for a missing or empty list. Callers that remove
// the head call DoublyLinkedList_FirstElement again just before DoublyLinkedList_DeleteElement.
template <typename T> T* First(DoublyLinkedList* list) {
    return list ? static_cast<T*>(DoublyLinkedList_FirstElement(list)) : nullptr;
}

// Calls fn once for each stored Player pointer in list order, passing arg through (Net_OnStartGame
// passes the seed). It does nothing when the list was never created.
void ForEachRemote(Player* p, void (*fn)(Player* remote, uintptr_t arg), uintptr_t arg) {
    if (!p->RemotePlayers) return;
    for (auto* e = p->RemotePlayers->First; e; e = e->Next)
        fn(*static_cast<Player**>(DoublyLinkedList_Data(e)), arg);
}

// Closes the local player's connection; its remote players shared it.
void DropConnection(Player* p) {
    // With no connection there is nothing to close, so calling this twice does no harm.
    if (!p->Connection) return;
    Platform_Socket_Close(p->Connection);
    p->Connection = 0;
    // Remote players hold copies of the same handle, and they are cleared so nothing sends on or
    // compares against a closed handle.
    ForEachRemote(
        p, [](Player* r, uintptr_t) { r->Connection = 0; }, 0);
    // Buffered and partial bytes are discarded so a later connection does not start parsing in the
    // middle of an old packet.
    if (p->ReceiveBuffer) {
        p->ReceiveCount = 0;
        p->ReceivePartial = 0;
    }
}

// The server closed the connection or it failed: the player is told (the host shows it), and
// the remote players, which shared the connection, keep their last frames, marked by having
// none.
void LoseServer(Player* p) {
    // The pump's failed read and a polled hangup can both report the same loss. After the first
    // one clears Connection, the second returns here, so the loss is logged once.
    if (!p->Connection) return;
    DropConnection(p);
    Log(p, u"Connection to the server lost");
}

// The commands OnClientPacket dispatches. Net_FeedBytes receives this test through the sink.
bool ClientHandles(uint8_t c) {
    switch (c) {
    case NetCmd_JoinReply:
    case NetCmd_PlayerJoined:
    case NetCmd_Ready:
    case NetCmd_StartGame:
    case NetCmd_Input:
    case NetCmd_PlayerLeft:
    case NetCmd_Message:
        return true;
    default:
        return false;
    }
}

// The mode count of the join reply being assembled, read at offset 5 of the receive buffer. This
// is the same field OnJoinReplyBegin reads from the fixed part, so it holds only while that reply
// is in the buffer.
uint32_t ReplyModes(const Player* p) {
    return Net_GetU32(p->ReceiveBuffer + 5);
}

// Called once the fixed part of a join reply has arrived. It reads the mode count at offset 5 and
// the rotation-system count at offset 9, and makes one zeroed ZelvikID slot for each so the
// records can be written straight in. Returning false makes the pump treat the reply as invalid
// and drop the server.
bool OnJoinReplyBegin(void* ctx, const uint8_t* fixed) {
    auto* p = static_cast<Player*>(ctx);
    const uint32_t m = Net_GetU32(fixed + 5), r = Net_GetU32(fixed + 9);
    // A later reply replaces what an earlier one offered.
    std::free(p->OfferedModes);
    std::free(p->OfferedRotationSystems);
    p->OfferedModes = nullptr;
    p->OfferedRotationSystems = nullptr;
    p->OfferedRotationSystemCount = 0;
    // A count of zero leaves the array null. An allocation failure returns before any count is
    // stored.
    if (m && !(p->OfferedModes = static_cast<ZelvikID*>(std::calloc(m, sizeof(ZelvikID)))))
        return false;
    if (r &&
        !(p->OfferedRotationSystems = static_cast<ZelvikID*>(std::calloc(r, sizeof(ZelvikID))))) {
        std::free(p->OfferedModes);
        p->OfferedModes = nullptr;
        return false;
    }
    // The count is set only after both allocations succeed, so a nonzero count always comes with
    // an array.
    p->OfferedRotationSystemCount = r;
    return true;
}

// Gives the address where record `index` goes. The first m records are modes and the rest are
// rotation systems: with m = 2, index 3 lands in rotation system 1. It returns null past the end
// or when the array is missing.
uint8_t* OnJoinReplyRecord(void* ctx, uint32_t index) {
    auto* p = static_cast<Player*>(ctx);
    const uint32_t m = ReplyModes(p);
    if (index < m)
        return p->OfferedModes ? reinterpret_cast<uint8_t*>(&p->OfferedModes[index]) : nullptr;
    index -= m;
    if (index >= p->OfferedRotationSystemCount || !p->OfferedRotationSystems) return nullptr;
    return reinterpret_cast<uint8_t*>(&p->OfferedRotationSystems[index]);
}

// Logs the plugin's description followed by the outcome. A null id logs only " not found or
// invalid".
void LogPlugin(Player* p, const ZelvikID* id, bool ok) {
    Log(p, (id ? Plugin_Describe(id) : std::u16string()) +
               (ok ? u" loaded" : u" not found or invalid"));
}

// Runs after every record has been written. It skips the command byte, adopts the new id, skips
// the rotation count (already used in OnJoinReplyBegin) and reads the randomizer. It then tries
// each offered mode, the first rotation system and the randomizer, logging each result, before
// calling OnConnected.
void Net_OnJoinReply(Player* p, const uint8_t* d) {
    PacketReader r(d, kSizeJoinReplyFixed);
    r.Skip(1);
    const uint32_t newId = r.U32();
    const uint32_t m = r.U32();
    r.U32();
    ZelvikID randomizer;
    r.Bytes(&randomizer, sizeof randomizer);
    Log(p, u"Connected New ID:" + Net_Decimal(newId) + u" (Old: " + Net_Decimal(p->Id) + u")");
    p->Id = newId;
    for (uint32_t i = 0; i < m && p->OfferedModes; ++i)
        LogPlugin(p, &p->OfferedModes[i], p->ops->AddMode(p, &p->OfferedModes[i]) != 0);
    // Only the first offered rotation system is applied at join. When none was offered, the
    // failure is logged with no name.
    if (p->OfferedRotationSystemCount) {
        const ZelvikID* rs = &p->OfferedRotationSystems[0];
        LogPlugin(p, rs, p->ops->SetRotationSystem(p, rs) != 0);
    } else {
        LogPlugin(p, nullptr, false);
    }
    LogPlugin(p, &randomizer, p->ops->SetRandomizer(p, &randomizer) != 0);
    if (p->OnConnected) p->OnConnected(p);
    // The mode list is needed only here. The rotation-system list stays, because Ready packets and
    // Player_RequestStart refer to rotation systems by their place in it.
    std::free(p->OfferedModes);
    p->OfferedModes = nullptr;
}

// List elements store Player pointers, so a and b point at pointers. Comparing instead of
// subtracting keeps ids above 2^31 ordered correctly.
int32_t CompareIds(void* a, void* b, uintptr_t) {
    const uint32_t x = (*static_cast<Player**>(a))->Id, y = (*static_cast<Player**>(b))->Id;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The packet holds the command byte, id, name and seed, in that order.
void Net_OnPlayerJoined(Player* p, const uint8_t* d) {
    PacketReader r(d, kSizePlayerJoined);
    r.Skip(1);
    const uint32_t id = r.U32();
    char16_t name[kTextUnits + 1];
    r.Text(name);
    const uint32_t seed = r.U32();
    // A server may not announce us, or anyone twice.
    if (Net_FindPlayer(p, id)) return;
    // The list is created on the first announcement. If it cannot be created, the announcement is
    // ignored.
    if (!p->RemotePlayers && !(p->RemotePlayers = DoublyLinkedList_Create(sizeof(Player*)))) return;
    if (DoublyLinkedList_CountList(p->RemotePlayers) >= kMaxRemotePlayers) return;
    // No own field: the mode gives it the same field the local player plays on.
    Player* remote = Player_Create(nullptr, 0);
    if (!remote) return;
    // If no slot can be added, the new player is freed so it is not leaked.
    auto* slot = static_cast<Player**>(DoublyLinkedList_AddElement(p->RemotePlayers));
    if (!slot) {
        remote->ops->Free(remote);
        return;
    }
    *slot = remote;
    remote->Id = id;
    remote->ops->SetName(remote, name);
    remote->Seed = seed;
    remote->IsRemote = 1;
    // The remote player shares the local handle. DropConnection and Net_OnPlayerLeft clear the
    // copy, so the remote player never closes it.
    remote->Connection = p->Connection;
    // It shares the local player's game (without joining its list, so StartAll
    // does not start it a second time).
    remote->Game = p->Game;
    if (p->OnPlayerJoined) p->OnPlayerJoined(p, remote);
    p->ops->CopyRulesTo(p, remote);
    // Re-sorting after every addition keeps the remote players in ascending id order whatever
    // order the server announces them in.
    DoublyLinkedList_SortList(p->RemotePlayers, CompareIds, 0);
}

// Also once the game-over animation has run out and left the copy idle.
bool Net_GameEnded(const Player* p) {
    // True for any ending state other than None.
    return Player_Ending(*p) != PlayerEnding::None;
}

// The id is at offset 1 and the rotation-system index at offset 5. An index outside the offered
// list leaves the remote player's rotation system as it was.
void Net_OnPlayerReady(Player* p, const uint8_t* d) {
    const uint32_t id = Net_GetU32(d + 1), index = Net_GetU32(d + 5);
    Player* remote = Net_FindPlayer(p, id);
    if (!remote || remote == p) return;
    // A game that has ended stays on show until the next one starts; one still running (a
    // player ready again mid-game) starts over now.
    if (!Net_GameEnded(remote)) remote->ops->Reset(remote);
    remote->ReadyFlag = 1;
    if (index < p->OfferedRotationSystemCount && p->OfferedRotationSystems)
        remote->ops->SetRotationSystem(remote, &p->OfferedRotationSystems[index]);
}

// The seed is at offset 5. It reaches each remote player through ForEachRemote's argument, so
// every remote player and the local one start from the same seed.
void Net_OnStartGame(Player* p, const uint8_t* d) {
    const uint32_t seed = Net_GetU32(d + 5);
    ForEachRemote(
        p,
        [](Player* r, uintptr_t s) {
            // Frames relayed before the start are the last game's.
            if (r->InputQueue) DoublyLinkedList_ClearList(r->InputQueue);
            if (r->SyncQueue) DoublyLinkedList_ClearList(r->SyncQueue);
            // Only a finished game is reset here. A running one was already reset when its Ready
            // arrived.
            if (Net_GameEnded(r)) r->ops->Reset(r);
            r->ReadyFlag = 0;
            r->Seed = static_cast<uint32_t>(s);
            r->ops->Start(r);
        },
        seed);
    // The local player starts after all remote players, with its ready flag cleared like theirs.
    p->ReadyFlag = 0;
    p->Seed = seed;
    p->PacketSent = 1; // an unsent packet of the last game never mixes with the new one
    p->ops->Start(p);
}

// Appends the active kind and preview kinds to be applied when the remote player reaches `frame`.
// The list is created on first use, and false means memory ran out and the record was lost.
// `previews` must not exceed the record's preview array; the caller passes 3.
bool QueueSync(Player* target, uint32_t frame, int32_t active, const int8_t* preview,
               uint32_t previews) {
    if (!target->SyncQueue && !(target->SyncQueue = DoublyLinkedList_Create(sizeof(SyncRecord))))
        return false;
    auto* rec = static_cast<SyncRecord*>(DoublyLinkedList_AddElement(target->SyncQueue));
    if (!rec) return false;
    rec->frame = frame;
    rec->activeKind = static_cast<uint32_t>(active);
    for (uint32_t i = 0; i < previews; ++i)
        rec->previewKinds[i] = static_cast<uint32_t>(preview[i]);
    return true;
}

// Entries are two bytes each, hence count / 2. The first decode runs with a callback that does
// nothing, only to learn how many frames the packet holds. The second decode queues them.
void Net_OnInputPacket(Player* p, const uint8_t* d, uint32_t size) {
    Player* remote = Net_FindPlayer(p, Net_GetU32(d + kInputId));
    // Our own frames never come back to us; a server that echoes them is ignored.
    if (!remote || remote == p) return;
    const uint32_t count = size - kSizeInputFixed;
    uint32_t last = 0;
    bool hasLast = false;
    if (remote->InputQueue && remote->InputQueue->Last) {
        last = *static_cast<uint32_t*>(DoublyLinkedList_Data(remote->InputQueue->Last));
        hasLast = true;
    }
    // This pass advances last and hasLast, so they are reloaded before the real pass.
    uint32_t frames =
        NetInput_Decode(d + kInputEntries, count / 2, &last, &hasLast, [](uint32_t, uint32_t) {});
    const uint32_t queued =
        remote->InputQueue ? static_cast<uint32_t>(DoublyLinkedList_CountList(remote->InputQueue))
                           : 0;
    // The whole packet, sync record included, is dropped when it would overfill the queue. At 60
    // fps the limit is 600, so with 590 queued a 20-frame packet gives 610 and is dropped.
    if (queued + frames > Net_MaxQueuedFrames(remote)) return;
    if (remote->InputQueue && remote->InputQueue->Last) {
        last = *static_cast<uint32_t*>(DoublyLinkedList_Data(remote->InputQueue->Last));
        hasLast = true;
    } else {
        hasLast = false;
    }
    NetInput_Decode(d + kInputEntries, count / 2, &last, &hasLast,
                    [remote](uint32_t w, uint32_t n) {
                        // Each decoded word is queued n times, once per frame it covers.
                        for (uint32_t i = 0; i < n; ++i) Net_QueueWord(&remote->InputQueue, w);
                    });
    int8_t preview[3];
    std::memcpy(preview, d + kInputPreview, 3);
    // The sync record is keyed to the packet's first frame, the frame at which Net_TakeRemoteInput
    // applies it.
    QueueSync(remote, Net_GetU32(d + kInputFirstFrame), static_cast<int8_t>(d[kInputActive]),
              preview, 3);
}

// The departure is logged even for an id not in the list. The cursor is moved to the match because
// DoublyLinkedList_DeleteElement removes the current element. OnPlayerLeft sees the player after
// it is unlinked and before it is freed.
void Net_OnPlayerLeft(Player* p, const uint8_t* d) {
    const uint32_t id = Net_GetU32(d + 1);
    Log(p, u"Player " + Net_Decimal(id) + u" disconnected");
    if (!p->RemotePlayers) return;
    int32_t index = 0;
    for (auto* e = p->RemotePlayers->First; e; e = e->Next, ++index) {
        Player* remote = *static_cast<Player**>(DoublyLinkedList_Data(e));
        if (remote->Id != id) continue;
        p->RemotePlayers->Current = e;
        p->RemotePlayers->Index = index;
        DoublyLinkedList_DeleteElement(p->RemotePlayers);
        if (p->OnPlayerLeft) p->OnPlayerLeft(p, remote);
        // The connection is the local player's; a remote player never closes it.
        remote->Connection = 0;
        remote->ops->Free(remote);
        return;
    }
}

// The text field after the command byte is read into a buffer with one extra unit and passed to
// the chat output.
void Net_OnMessage(Player* p, const uint8_t* d) {
    PacketReader r(d, kSizeMessage);
    r.Skip(1);
    char16_t text[kTextUnits + 1];
    r.Text(text);
    Common_OutputChat(p, text);
}

// Returns whether the connection is still open after the handler runs, so the feed learns when a
// handler or one of its callbacks has dropped it.
bool OnClientPacket(void* ctx, const uint8_t* d, uint32_t size) {
    auto* p = static_cast<Player*>(ctx);
    switch (d[0]) {
    case NetCmd_JoinReply:
        Net_OnJoinReply(p, d);
        break;
    case NetCmd_PlayerJoined:
        Net_OnPlayerJoined(p, d);
        break;
    case NetCmd_Ready:
        Net_OnPlayerReady(p, d);
        break;
    case NetCmd_StartGame:
        Net_OnStartGame(p, d);
        break;
    case NetCmd_Input:
        Net_OnInputPacket(p, d, size);
        break;
    case NetCmd_PlayerLeft:
        Net_OnPlayerLeft(p, d);
        break;
    case NetCmd_Message:
        Net_OnMessage(p, d);
        break;
    default:
        break;
    }
    return p->Connection != 0;
}

// Reads what the connection holds (up to the budget) and dispatches whole
// packets.
void PumpConnection(Player* p) {
    // The state points at the player's own fields, so a packet split across pumps resumes where it
    // stopped.
    const NetReceiveState state{p->ReceiveBuffer, &p->ReceiveCount, &p->ReceivePartial};
    const NetFrameSink sink{
        p, ClientHandles, OnJoinReplyBegin, OnJoinReplyRecord, OnClientPacket, nullptr};
    uint8_t chunk[kChunk];
    // Reading stops when the budget is spent or the connection is gone. Unread data stays in the
    // socket for a later poll.
    for (uint32_t budget = kPumpBudget; budget && p->Connection;) {
        const int32_t n = Platform_Socket_Receive(p->Connection, chunk, kChunk);
        // Zero bytes means nothing more is waiting right now.
        if (n == 0) return;
        if (n < 0) {
            // Closed or failed: reading on would parse the rest of a packet as
            // commands.
            LoseServer(p);
            return;
        }
        // Taking the minimum keeps the unsigned budget from wrapping below zero.
        budget -= std::min<uint32_t>(budget, static_cast<uint32_t>(n));
        // Stopped with the connection still open can only come from the join-reply hooks. If a
        // handler had already closed the connection, nothing more is logged.
        if (Net_FeedBytes(state, sink, chunk, static_cast<size_t>(n)) == NetFeedResult::Stopped &&
            p->Connection) {
            // A join reply that could not be real (or could not be held): give up the
            // server.
            Log(p, u"Invalid NetCmd_JoinReply from the server");
            p->SendFailed = 1;
            DropConnection(p);
            return;
        }
    }
}

// Frees whatever piece is in the slot, then creates one for kinds 1 to 7. Any other kind, such as
// 0, leaves the slot empty.
void SetPieceFromKind(RotationSystemInterface* rs, RotationPiece** slot, int32_t kind) {
    if (*slot) rs->ops->FreePiece(rs, *slot);
    *slot = (kind >= 1 && kind <= 7) ? rs->ops->CreatePiece(rs, static_cast<uint32_t>(kind), 0)
                                     : nullptr;
}

// An active kind outside 1 to 7 keeps the current piece, but an invalid preview kind empties that
// preview slot.
void ApplySync(Player* p, const SyncRecord& rec) {
    RotationSystemInterface* rs = p->RotationSystem;
    const int32_t active = static_cast<int32_t>(rec.activeKind);
    if (active >= 1 && active <= 7) SetPieceFromKind(rs, &p->Piece, active);
    for (int32_t i = 0; i < kNextQueueSize; ++i)
        SetPieceFromKind(rs, &p->NextQueue[i], static_cast<int32_t>(rec.previewKinds[i]));
}

// A mismatch with this player's own field checksum is logged, at most once per interval for each
// player. If no clock is available, now is 0.
void CheckSum(Player* p, uint32_t frame, uint32_t checksum) {
    if (checksum == p->ops->GetFieldChecksum(p)) return;
    const uint32_t now = GetMilliseconds ? GetMilliseconds() : 0;
    auto it = lastOutOfSync.find(p);
    // The unsigned difference handles clock wrap: last 4294967000 and now 200 give 496, so the
    // warning is held back.
    if (it != lastOutOfSync.end() && uint32_t(now - it->second) < kOutOfSyncIntervalMs) return;
    lastOutOfSync[p] = now;
    Log(p, u"Warning: " + std::u16string(p->NameBuffer) + u" is out of sync (frame " +
               Net_Decimal(frame) + u")");
}

} // namespace

// Room for ten seconds of frames. A rate outside 0 to 1000 counts as 60, giving 600. A rate of
// 59.94 gives 599.4, rounded to 599.
uint32_t Net_MaxQueuedFrames(const Player* p) {
    const double fps = p->Settings.FramesPerSecond > 0 && p->Settings.FramesPerSecond < 1000
                           ? p->Settings.FramesPerSecond
                           : 60.0;
    return static_cast<uint32_t>(std::nearbyint(fps * 10));
}

// The queue is created on first use. False means memory ran out and the word was not queued.
bool Net_QueueWord(DoublyLinkedList** queue, uint32_t word) {
    if (!*queue && !(*queue = DoublyLinkedList_Create(sizeof(uint32_t)))) return false;
    auto* slot = static_cast<uint32_t*>(DoublyLinkedList_AddElement(*queue));
    if (!slot) return false;
    *slot = word;
    return true;
}

// The local player matches its own id before the remote list is searched. A match also leaves the
// list's cursor on that element.
Player* Net_FindPlayer(Player* p, uint32_t id) {
    if (!p) return nullptr;
    if (p->Id == id) return p;
    if (!p->RemotePlayers) return nullptr;
    int32_t index = 0;
    for (auto* e = p->RemotePlayers->First; e; e = e->Next, ++index) {
        Player* r = *static_cast<Player**>(DoublyLinkedList_Data(e));
        if (r->Id == id) {
            p->RemotePlayers->Current = e;
            p->RemotePlayers->Index = index;
            return r;
        }
    }
    return nullptr;
}

// Builds the message in a temporary heap buffer and returns what Platform_Socket_Send returned, or
// 0 if the buffer could not be allocated.
int32_t Net_SendMessage(uint32_t connection, const char16_t* text) {
    auto* buffer = static_cast<uint8_t*>(std::malloc(kSizeMessage));
    if (!buffer) return 0;
    NetCmd_BuildMessage(buffer, text);
    const int32_t sent = Platform_Socket_Send(connection, buffer, kSizeMessage);
    std::free(buffer);
    return sent;
}

// Drops the player's throttle entry, so the map keeps no entry for it and a later player at the
// same address is not held back.
void Net_ForgetPlayer(Player* p) {
    lastOutOfSync.erase(p);
}

// Only local players run the client. Each call allocates the receive buffer if needed, flushes
// pending sends, polls without waiting, and then works through every queued event. It returns 0 in
// every case.
int32_t Net_ClientProcess(Player* p) {
    if (!p || p->IsRemote) return 0;
    if (!p->ReceiveBuffer &&
        !(p->ReceiveBuffer = static_cast<uint8_t*>(std::calloc(1, kReceiveBufferSize))))
        return 0;
    if (p->Connection) {
        if (Platform_Socket_Flush(p->Connection) < 0) p->SendFailed = 1;
        PlatformPollEntry e{p->Connection, 0, 0, 0};
        // Readable wins over hangup, so data left on a closing socket is read first. The pump's
        // failed read then reports the loss.
        if (Platform_Socket_Poll(&e, 1, 0) > 0) {
            if (e.readable)
                PushEvent(Event_Data);
            else if (e.hangup)
                PushEvent(Event_Closed);
        }
    }
    while (clientEvents.count) {
        const uint8_t kind = clientEvents.kinds[clientEvents.head];
        clientEvents.head = (clientEvents.head + 1) % sizeof clientEvents.kinds;
        --clientEvents.count;
        // A data event is skipped when an earlier event in the same drain already dropped the
        // connection.
        if (kind == Event_Data && p->Connection)
            PumpConnection(p);
        else if (kind == Event_Closed)
            LoseServer(p);
    }
    return 0;
}

// Returns 1 when a frame word is waiting. With no output pointer or no rotation system it only
// looks and consumes nothing. Otherwise it returns the word and applies and discards sync and
// checksum records up to `frame`. Frames must arrive in ascending order for the records to match.
int32_t Net_TakeRemoteInput(Player* p, uint32_t frame, uint32_t* input) {
    if (!p || !p->InputQueue) return 0;
    auto* word = First<uint32_t>(p->InputQueue);
    if (!word) return 0;
    if (!input || !p->RotationSystem) return 1;
    *input = *word;
    // Records for frames already run can never match again; dropping them keeps
    // the queue moving.
    while (auto* rec = First<SyncRecord>(p->SyncQueue)) {
        if (rec->frame > frame) break;
        if (rec->frame == frame) ApplySync(p, *rec);
        // Moves the cursor to the head so DoublyLinkedList_DeleteElement removes the record just
        // handled.
        DoublyLinkedList_FirstElement(p->SyncQueue);
        DoublyLinkedList_DeleteElement(p->SyncQueue);
    }
    while (auto* rec = First<ChecksumRecord>(p->ChecksumQueue)) {
        if (rec->frame > frame) break;
        if (rec->frame == frame) CheckSum(p, frame, rec->checksum);
        DoublyLinkedList_FirstElement(p->ChecksumQueue);
        DoublyLinkedList_DeleteElement(p->ChecksumQueue);
    }
    DoublyLinkedList_FirstElement(p->InputQueue);
    DoublyLinkedList_DeleteElement(p->InputQueue);
    return 1;
}

// The packet size comes from the command byte. A player without its own connection sends on
// PeerConnection. It returns the bytes sent, or 0, and any send of fewer than one byte marks
// SendFailed.
int32_t SendNetPacket(Player* p) {
    if (!p) return 0;
    const uint32_t connection = p->Connection ? p->Connection : p->PeerConnection;
    if (!connection) return 0;
    uint32_t size = 0;
    switch (p->PacketBuffer[0]) {
    case NetCmd_StartGame:
        size = kSizeStartGame;
        break;
    case NetCmd_Input:
        // The end of a game flushes; a packet already out is not sent twice.
        if (p->PacketSent) return 0;
        size = NetInput_Size(p->PacketBuffer);
        // The packet is marked sent before the send, so a failed send is not retried by a later
        // flush.
        p->PacketSent = 1;
        break;
    case NetCmd_PlayerJoined:
        size = kSizePlayerJoined;
        break;
    case NetCmd_Ready:
        size = kSizeReady;
        break;
    case NetCmd_Hello:
        size = kSizeHello;
        break;
    case NetCmd_Join:
        size = kSizeJoin;
        break;
    case NetCmd_JoinReply:
        Log(p, u"NetCmd_JoinReply passed to SendNetPacket().\r\nUse "
               u"Server_SendNetPacket!");
        p->SendFailed = 1;
        return 0;
    default:
        p->SendFailed = 1;
        return 0;
    }
    const int32_t sent = Platform_Socket_Send(connection, p->PacketBuffer, size);
    if (sent < 1) p->SendFailed = 1;
    return sent < 0 ? 0 : sent;
}

// A new input packet starts when the last one is out, when the buffer holds another command, or
// when appending fails because the packet is full; a full, unsent packet goes first. Each new
// packet carries the frame, the field checksum, the active kind and three preview kinds.
int32_t Net_AddFrameInput(Player* p, uint32_t frame, uint32_t input) {
    if (!p) return 0;
    uint8_t* buf = p->PacketBuffer;
    if (p->PacketSent || buf[0] != NetCmd_Input || NetInput_Append(buf, input) < 0) {
        if (!p->PacketSent && buf[0] == NetCmd_Input) SendNetPacket(p); // full: send it first
        uint8_t preview[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
            if (p->NextQueue[i]) preview[i] = static_cast<uint8_t>(p->NextQueue[i]->kind);
        const uint8_t active = p->Piece ? static_cast<uint8_t>(p->Piece->kind) : 0;
        NetInput_Start(buf, p->Id, frame, p->ops->GetFieldChecksum(p), active, preview, input);
        p->PacketSent = 0;
    }
    // Odd frames wait and even frames send, so frame 7 is held and frame 8 sends both. A packet
    // whose last index reaches 255 goes out at once.
    if ((frame & 1) == 0 || buf[kInputLastIndex] == 255) SendNetPacket(p);
    return 0;
}

int32_t Net_FlushInput(Player* p) {
    // Only frames not yet sent: whatever else the buffer last held (a ready notice, a start)
    // is long out and must not go again.
    if (!p || p->PacketBuffer[0] != NetCmd_Input) return 0;
    return SendNetPacket(p);
}

// Closes the local connection and forgets its throttle entry. Remote players are left for their
// owner to close.
void Net_ClosePlayerConnection(Player* p) {
    if (!p || p->IsRemote) return;
    DropConnection(p);
    Net_ForgetPlayer(p);
}

// Offline, the game starts at once. Online, it only sends Ready with the chosen rotation system's
// index, and the start comes later with the server's StartGame.
int32_t Player_RequestStart(Player* p) {
    if (!p || p->IsRemote) return 0;
    if (!p->Connection) return p->ops->Start(p);
    // The server knows rotation systems by their place in what it offered.
    uint32_t index = 0;
    for (; index < p->OfferedRotationSystemCount; ++index)
        if (std::memcmp(&p->OfferedRotationSystems[index], &p->RotationSystemID,
                        sizeof(ZelvikID)) == 0)
            break;
    // With three offered and no match, index ends at 3, equal to the count, so the function
    // returns 0 and sends nothing.
    if (!p->OfferedRotationSystems || index == p->OfferedRotationSystemCount) return 0;
    p->ReadyFlag = 1;
    NetCmd_BuildReady(p->PacketBuffer, p->Id, index);
    SendNetPacket(p);
    return 1;
}

namespace {
// Why the last Player_Connect failed ("Connection refused", "no answer within 5 s"); empty
// after one that worked. The client connects from its main thread only.
std::string connectFailure;
} // namespace

// The asm label exports this under the symbol name Player_GetConnectFailure.
ZELVIK_EXPORT const char* Export_PlayerGetConnectFailure() __asm__("Player_GetConnectFailure");
// The pointer stays valid until the next Player_Connect changes the string.
const char* Export_PlayerGetConnectFailure() {
    return connectFailure.c_str();
}

// Any old connection and its receive state are cleared before the port check, so a bad port still
// leaves the player disconnected. Hello and Join share PacketBuffer, so each is built only after
// the one before has been sent. It returns the new connection handle, or 0 with the reason in
// connectFailure.
uint32_t Player_Connect(Player* p, const char16_t* host, int32_t port,
                        PlayerConnectedCallback onConnected, PlayerRemoteCallback onPlayerJoined,
                        PlayerRemoteCallback onPlayerLeft) {
    if (!p) return 0;
    if (!networkReady) networkReady = Platform_Socket_Init() != 0;
    DropConnection(p);
    if (p->ReceiveBuffer)
        Net_ResetReceive({p->ReceiveBuffer, &p->ReceiveCount, &p->ReceivePartial});
    if (port <= 0 || port > 0xFFFF) {
        connectFailure = "the port is not a number from 1 to 65535";
        return 0;
    }
    p->Connection = Platform_Socket_ConnectFrom(ToUtf8(host).c_str(), static_cast<uint16_t>(port),
                                                0, kConnectTimeoutMs, &connectFailure);
    if (!p->Connection) return 0;
    connectFailure.clear();
    // Marks the buffer as already sent, so no input packet from an earlier connection is flushed
    // onto this one.
    p->PacketSent = 1;
    p->OnConnected = onConnected;
    p->OnPlayerJoined = onPlayerJoined;
    p->OnPlayerLeft = onPlayerLeft;
    // Hello goes before Join so the server gets the engine version before the player's name.
    NetCmd_BuildHello(p->PacketBuffer, kEngineVersion);
    SendNetPacket(p);
    NetCmd_BuildJoin(p->PacketBuffer, p->NameBuffer);
    SendNetPacket(p);
    return p->Connection;
}
