// MuxRunState: what the filter learns while its pins connect and the graph runs, beside its configuration
// (MuxSettings). Each group is guarded by the lock it is named after (CISOMMF holds the locks); the
// comments say which threads write it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/stored_movie.h"
#include "pins/stream_facts.h"
#include "platform/types.h"

// Where a continued file's media data lie, read from the stored file rather than from the settings, whose
// leading boxes may differ from the ones the file was recorded with.
struct ContinuedLayout {
    bool active = false;
    std::uint64_t mediaDataLead = 0;  // the free box in front of the mdat header that Stop sizes
    // A finished file keeps its media data and movie header untouched until the new header is written: the
    // new media data open with a free box and an mdat header of their own at its end, and its old movie
    // header becomes a free box once the new one is complete. On a failure the file is cut back to its
    // stored length.
    bool finishedFile = false;
    std::uint64_t storedMovieOffset = 0;
    std::uint64_t storedLength = 0;
    // What the stored movie header carries and the new one keeps, unless the settings give their own.
    std::uint32_t storedRotation = 0;          // quarter turns of the video track
    std::vector<std::uint8_t> storedUserData;  // the movie's user-data boxes
    StoredTrackBoxes storedTrackBoxes;         // the spherical, payload and spatial-audio boxes
};

struct MuxRunState {
    static constexpr std::uint32_t kMovieTimescale = 90000;

    // The filter lock, which the graph's thread holds as pins connect and disconnect and which Pause, Stop
    // and the output writes take.
    struct FilterLocked {
        bool videoPinConnected = false;  // one video and one audio connection at a time
        bool audioPinConnected = false;
        // Position of the next output write: the worker's writes (through the write callback) advance
        // it; Pause and a continuation at the output pin's connection set it.
        std::int64_t bytesWritten = 0;
        std::uint32_t reservedHeaderSize = 1048576;  // bytes kept free for the movie header, from Pause
        std::uint64_t runStart = 0;  // seconds since 1904 of the first Run after Pause; 0 until then
        ContinuedLayout continued;                   // set at the output pin's connection
        HRESULT firstWriteFailure = S_OK;            // of this run's output writes, from Pause
    } filterLocked;

    // The stream lock, which no one holds while calling out. The join point is set while Stopped (the
    // output pin's connection, Stop) and read by the streaming threads; the rest is written at Pause (each
    // pin's activation) and by the streaming threads, and read at Pause, at Stop and by IQVM4MuxInfo.
    struct StreamLocked {
        JoinPoint join;
        ConnectedVideo video;
        ConnectedAudio audio;
        // Each run starts at kMovieTimescale; a 23.976 fps XAVC S stream switches it to 24000.
        std::uint32_t movieTimescale = kMovieTimescale;
        std::int64_t earliestStartTime = -1;   // earliest first-sample start over all streams
        std::int32_t earliestTrackId = -1;     // trackId of the stream that has it
        std::int64_t lastKeyFrameTime = 0;     // M4MuxInfoLastSyncTime, 100 ns; 0 after Pause
    } streamLocked;

    // The end-of-stream lock: the streaming threads count their inputs' ends; Pause resets the count.
    LONG endOfStreamCount = 0;
};
