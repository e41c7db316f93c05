// The build without libavformat (Windows): container inputs are refused with the command that takes their
// streams out, as a stream reader would read the container's own headers as stream bytes.
#include "host/container_inputs.h"
#include "host/mux_inputs.h"

bool LoadContainer(const MuxOptions&, const char* container, MuxInput& in, std::uint64_t,
                   std::vector<std::unique_ptr<MuxInput>>*, std::vector<std::string>*, std::string* error) {
    const std::string& path = in.path;
    *error =
        path + ": " + container + ", not an elementary stream; this build reads no containers: " +
        "take its streams out first, e.g. ffmpeg -i " + path +
        " -map 0:v:0 -c copy video.264 -map 0:a:0 -c copy audio.aac (with the extensions of their codecs)";
    return false;
}

int RunProbe(int argc, const char* const*, std::FILE*, std::FILE* err) {
    if (argc != 2) {
        std::fprintf(err, "Usage: qvm4mux probe FILE\n");
        return 2;
    }
    std::fprintf(err, "qvm4mux: probe: this build reads no containers\n");
    return 1;
}
