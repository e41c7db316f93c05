// DataQueue: the bounded FIFO of samples between one input pin's streaming thread and the engine's worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/byte_ring.h"
#include "engine/win32_sync.h"

// The description of one queued sample; its payload bytes sit in the queue's ring.
struct QueuedSample {
    std::uint32_t trackId = 0;
    std::uint32_t syncPoint = 0;
    std::int64_t stopTime = 0;
    std::int64_t startTime = 0;
    std::uint32_t size = 0;
    std::int64_t baseTime = 0;
};

// One producer (Push) and one consumer (Peek, Pop, the waits) at a time. The entries form a singly linked
// list; their bytes lie back to back in a ring of fixed size. A producer that finds no room blocks until the
// consumer frees bytes or WakeAll is called; a consumer that finds no entry may block until one is linked. Removed entries go back to the producer for its next samples, so a
// queue allocates entries only while it holds more samples than ever before.
class DataQueue {
  public:
    // Largest ring an oversize sample may grow the queue to, and the step of that growth.
    static constexpr std::uint32_t kMaxGrowth = 0x1000000;
    static constexpr std::uint32_t kGrowthStep = 0x200000;

    DataQueue() = default;
    virtual ~DataQueue();
    DataQueue(const DataQueue&) = delete;
    DataQueue& operator=(const DataQueue&) = delete;

    // Creates the ring and the events and empties the queue. 1 on success, else 0.
    int Initialize(std::uint32_t capacity);

    // Stores the sample, blocking while the ring has no room. 1 when stored, or discarded because it can
    // never fit; 0 on failure or when WakeAll ended the wait.
    int Push(std::uint32_t trackId, std::uint32_t syncPoint, std::int64_t stopTime, std::int64_t startTime,
             std::uint32_t size, const std::uint8_t* payload, std::int64_t baseTime);

    // Copies the head entry's description without removing it and, when `bytes` is not null, tells where
    // its bytes lie in the ring: they are used in place and stay valid until Pop. 1 when an entry is
    // queued, else 0.
    int Peek(QueuedSample* out, RingSpans* bytes = nullptr);
    // Removes the head entry and frees its bytes, copying its description to `out` when not null. 0,
    // removing nothing, when the queue is empty or its bytes are not all in the ring.
    int Pop(QueuedSample* out);

    int IsEmpty() const;
    int IsProducerWaiting() const { return producerWaiting_.load(std::memory_order_acquire); }
    // Releases a blocked producer; later waits end at once.
    void WakeAll();

    // The consumer's wait for an entry, in two steps: PrepareWait, then the consumer's own tests of what
    // else it waits for, then WaitForData. Whatever is announced through WakeConsumer after PrepareWait,
    // and every entry linked after it, ends the wait; so a test made between the two is never outrun.
    void PrepareWait();
    // Returns at once when an entry is queued; otherwise waits for a wake-up or `milliseconds`.
    void WaitForData(DWORD milliseconds);
    // Ends the consumer's current or next wait: called after the caller changed what the consumer tests.
    void WakeConsumer();
    // The queue whose consumer this queue's producer wakes when it starts to wait for room, so that a
    // consumer waiting on the other stream can drop or switch (the engine pairs its two queues).
    void SetPeer(DataQueue* peer) { peer_ = peer; }

    std::uint32_t Capacity() const { return capacity_.load(std::memory_order_acquire); }

  private:
    struct QueueEntry {
        QueuedSample sample;
        std::atomic<QueueEntry*> next{nullptr};
    };

    // True when the queue holds nothing, neither entries nor ring bytes.
    bool Drained() const;
    static std::uint64_t GrownCapacity(std::uint32_t size);
    // Whether a sample of `size` bytes fits into the queue once it has drained, growing the ring if need be.
    bool CanEverHold(std::uint32_t size) const;
    // Replaces the drained ring by a larger one for `size`. False when it cannot be done.
    bool GrowFor(std::uint32_t size);
    // The producer's entry for its next sample: a recycled one when there is any, else a new one (null
    // when that cannot be allocated).
    QueueEntry* TakeEntry();
    // The consumer's hand-back of a removed entry.
    void Recycle(QueueEntry* entry);
    static void DeleteList(QueueEntry* entry);
    void FreeEntries();

    CriticalSection lock_;
    std::atomic<std::uint32_t> producerWaiting_{0};
    ByteRing ring_;
    bool hasRing_ = false;
    std::atomic<std::uint32_t> capacity_{0};
    // Each side's per-sample fields on lines of their own: the consumer's head, the producer's tail and
    // spare entries, and the recycled list both touch. The consumer pushes each removed entry onto
    // `recycled_`; the producer takes the whole list at once into `spare_`, which only it touches, so no
    // entry is ever taken while it is being pushed.
    alignas(kCacheLineSize) std::atomic<QueueEntry*> head_{nullptr};
    alignas(kCacheLineSize) std::atomic<QueueEntry*> tail_{nullptr};
    QueueEntry* spare_ = nullptr;
    alignas(kCacheLineSize) std::atomic<QueueEntry*> recycled_{nullptr};
    alignas(kCacheLineSize) ManualEvent spaceEvent_;
    ManualEvent abortEvent_;
    ManualEvent dataEvent_;
    alignas(kCacheLineSize) std::atomic<std::uint32_t> wakeOrder_{0};
    DataQueue* peer_ = nullptr;
};
