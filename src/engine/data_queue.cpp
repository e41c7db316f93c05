#include "engine/data_queue.h"

#include <new>

// Locking: the producer writes a sample's bytes and links its entry under the lock, so every linked entry
// has its bytes in the ring. The consumer reads without the lock while the head entry has a successor (the
// producer then only touches the tail) and takes the lock to remove the last entry, the one entry both
// sides may touch. The consumer uses the head's bytes where they lie in the ring from Peek to Pop. Ring
// growth and rewinding happen under the lock and only while the queue is drained, so never under bytes in
// use; a
// producer that reads the ring's room outside the lock meanwhile at worst waits for the next space signal.

DataQueue::~DataQueue() {
    FreeEntries();
}

void DataQueue::DeleteList(QueueEntry* entry) {
    while (entry != nullptr) {
        QueueEntry* next = entry->next.load(std::memory_order_acquire);
        delete entry;
        entry = next;
    }
}

void DataQueue::FreeEntries() {
    DeleteList(head_.load(std::memory_order_acquire));
    DeleteList(recycled_.exchange(nullptr, std::memory_order_acquire));
    DeleteList(spare_);
    spare_ = nullptr;
    head_.store(nullptr, std::memory_order_release);
    tail_.store(nullptr, std::memory_order_release);
}

DataQueue::QueueEntry* DataQueue::TakeEntry() {
    if (spare_ == nullptr) spare_ = recycled_.exchange(nullptr, std::memory_order_acquire);
    if (spare_ == nullptr) return new (std::nothrow) QueueEntry;
    QueueEntry* entry = spare_;
    spare_ = entry->next.load(std::memory_order_relaxed);
    entry->next.store(nullptr, std::memory_order_relaxed);
    return entry;
}

void DataQueue::Recycle(QueueEntry* entry) {
    QueueEntry* top = recycled_.load(std::memory_order_relaxed);
    do {
        entry->next.store(top, std::memory_order_relaxed);
    } while (
        !recycled_.compare_exchange_weak(top, entry, std::memory_order_release, std::memory_order_relaxed));
}

int DataQueue::Initialize(std::uint32_t capacity) {
    ScopedLock hold(lock_);
    FreeEntries();
    hasRing_ = false;
    capacity_.store(0, std::memory_order_release);
    // A zero capacity still gets a ring; the first sample grows it.
    const std::uint32_t size = capacity != 0 ? capacity : 1;
    if (!ring_.Create(size) || !spaceEvent_.Create() || !abortEvent_.Create() || !dataEvent_.Create()) {
        spaceEvent_.Close();
        abortEvent_.Close();
        dataEvent_.Close();
        return 0;
    }
    hasRing_ = true;
    capacity_.store(size, std::memory_order_release);
    return 1;
}

bool DataQueue::Drained() const {
    return head_.load(std::memory_order_acquire) == nullptr && ring_.Used() == 0;
}

// The grown ring is the smallest multiple of the growth step that holds `size` bytes; as a ring keeps one
// byte free, a size that is itself a multiple needs the next one.
std::uint64_t DataQueue::GrownCapacity(std::uint32_t size) {
    return (static_cast<std::uint64_t>(size) + kGrowthStep) / kGrowthStep * kGrowthStep;
}

bool DataQueue::CanEverHold(std::uint32_t size) const {
    const std::uint32_t capacity = Capacity();
    if (size <= capacity - 1) return true;
    return capacity < kMaxGrowth && GrownCapacity(size) <= kMaxGrowth;
}

bool DataQueue::GrowFor(std::uint32_t size) {
    const auto grown = static_cast<std::uint32_t>(GrownCapacity(size));
    ScopedLock hold(lock_);
    if (!Drained() || !ring_.Create(grown)) return false;
    capacity_.store(grown, std::memory_order_release);
    return true;
}

int DataQueue::Push(std::uint32_t trackId, std::uint32_t syncPoint, std::int64_t stopTime,
                    std::int64_t startTime, std::uint32_t size, const std::uint8_t* payload,
                    std::int64_t baseTime) {
    if (!hasRing_) return 0;
    // An entry whose bytes never reach the ring would block the consumer for good.
    if (payload == nullptr && size != 0) return 0;
    // A sample that no ring of this queue can hold is dropped at once instead of waiting for ever.
    if (!CanEverHold(size)) return 1;
    for (;;) {
        if (size > Capacity() - 1) {
            // Oversize: grow once every queued sample is out; until then wait like any producer.
            if (Drained()) {
                if (!GrowFor(size)) return 1;
                continue;
            }
        } else if (size <= ring_.Room()) {
            break;
        }
        // Tested before every wait: a wake-up that came between an earlier test and the Reset below
        // would otherwise be cleared by it, and this producer would wait for ever.
        if (abortEvent_.IsSignalled()) return 0;
        producerWaiting_.store(1, std::memory_order_release);
        if (peer_ != nullptr) peer_->WakeConsumer();
        spaceEvent_.Wait();
        producerWaiting_.store(0, std::memory_order_release);
        if (abortEvent_.IsSignalled()) return 0;
        // Reset before testing again, so that bytes freed from here on signal anew.
        spaceEvent_.Reset();
    }

    QueueEntry* entry = TakeEntry();
    if (entry == nullptr) return 0;
    entry->sample = QueuedSample{trackId, syncPoint, stopTime, startTime, size, baseTime};

    ScopedLock hold(lock_);
    if (size != 0 && ring_.Write(payload, size) != size) {
        delete entry;
        return 0;
    }
    if (head_.load(std::memory_order_acquire) != nullptr) {
        tail_.load(std::memory_order_relaxed)->next.store(entry, std::memory_order_release);
        tail_.store(entry, std::memory_order_release);
    } else {
        tail_.store(entry, std::memory_order_release);
        head_.store(entry, std::memory_order_release);
    }
    // Also for the first entry: a consumer waiting on an empty queue waits for exactly this signal.
    WakeConsumer();
    return 1;
}

int DataQueue::Peek(QueuedSample* out, RingSpans* bytes) {
    QueueEntry* head = head_.load(std::memory_order_acquire);
    if (head == nullptr) {
        dataEvent_.Reset();
        return 0;
    }
    // The head's bytes went into the ring before it was linked, and nothing but Pop frees them.
    if (bytes != nullptr && !ring_.Front(head->sample.size, bytes)) return 0;
    if (out != nullptr) *out = head->sample;
    return 1;
}

int DataQueue::Pop(QueuedSample* out) {
    QueueEntry* head = head_.load(std::memory_order_acquire);
    if (head == nullptr) {
        dataEvent_.Reset();
        return 0;
    }
    const std::uint32_t size = head->sample.size;
    if (head->next.load(std::memory_order_acquire) != nullptr) {
        if (size != 0 && ring_.Discard(size) != size) return 0;
        head_.store(head->next.load(std::memory_order_acquire), std::memory_order_release);
    } else {
        ScopedLock hold(lock_);
        if (size != 0 && ring_.Discard(size) != size) return 0;
        head_.store(head->next.load(std::memory_order_acquire), std::memory_order_release);
        // Drained: the next sample starts at the front again, so a worker that keeps up touches only
        // the ring's first pages however large its capacity.
        if (head_.load(std::memory_order_relaxed) == nullptr) ring_.Rewind();
    }
    if (out != nullptr) *out = head->sample;
    Recycle(head);
    spaceEvent_.Set();
    if (head_.load(std::memory_order_acquire) != nullptr) {
        dataEvent_.Set();
    } else {
        dataEvent_.Reset();
    }
    return 1;
}

int DataQueue::IsEmpty() const {
    return head_.load(std::memory_order_acquire) == nullptr ||
                   tail_.load(std::memory_order_acquire) == nullptr
               ? 1
               : 0;
}

void DataQueue::WakeAll() {
    abortEvent_.Set();
    dataEvent_.Set();
    spaceEvent_.Set();
}

// Both sides pass through the same read-modify-write of `wakeOrder_`, which orders each side's flag or
// pointer against its event operation, whose own test of the event's state may skip the event's lock:
// whichever comes second sees the other's step, so the waiter sees the change or the waker sets the event.
void DataQueue::PrepareWait() {
    dataEvent_.Reset();
    wakeOrder_.fetch_add(1, std::memory_order_acq_rel);
}

void DataQueue::WaitForData(DWORD milliseconds) {
    if (head_.load(std::memory_order_acquire) != nullptr) return;
    dataEvent_.Wait(milliseconds);
}

void DataQueue::WakeConsumer() {
    wakeOrder_.fetch_add(1, std::memory_order_acq_rel);
    dataEvent_.Set();
}
