// Container inputs on Windows: split by the system's own filters (container/system_split.h). The split is
// made once here, in a graph of its own, to learn which outputs the muxer takes; the run's graph splits
// the file again and connects those outputs to the muxer with the types found here.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "container/system_split.h"
#include "host/container_inputs.h"
#include "host/flavour_rules.h"
#include "host/mux_inputs.h"
#include "qvm4muxer.h"

namespace {

// Subtypes of the wave-format and FOURCC form (Data1, then the fixed tail) that name a codec the muxer
// stores; the other subtypes of the table are whole GUIDs.
struct SubtypeFormat {
    GUID subtype;
    EsFormat format;
};

// Only Data1 varies between subtypes of this form, so a FOURCC or a wave-format number is enough
// to build the whole GUID.
constexpr GUID FourccForm(unsigned long data1) {
    return {data1, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

// The first character lands in the lowest byte: "H264" gives 0x34363248. The casts through
// unsigned char keep a character above 0x7F from spreading its sign into the higher bytes. The
// array length of 5 is four characters and the terminator, so a code of another length does not
// compile.
constexpr unsigned long Fourcc(const char (&c)[5]) {
    return static_cast<unsigned long>(static_cast<unsigned char>(c[0])) |
           static_cast<unsigned long>(static_cast<unsigned char>(c[1])) << 8 |
           static_cast<unsigned long>(static_cast<unsigned char>(c[2])) << 16 |
           static_cast<unsigned long>(static_cast<unsigned char>(c[3])) << 24;
}

// GUIDs are compared exactly, so "H264" and "h264" need an entry each. A codec that goes by
// several codes has one entry per code, and the array size must grow with each entry added.
const std::array<SubtypeFormat, 18> kSubtypeFormats{{
    {FourccForm(Fourcc("H264")), EsFormat::H264},
    {FourccForm(Fourcc("h264")), EsFormat::H264},
    {FourccForm(Fourcc("AVC1")), EsFormat::H264},
    {FourccForm(Fourcc("avc1")), EsFormat::H264},
    {FourccForm(Fourcc("HEVC")), EsFormat::Hevc},
    {FourccForm(Fourcc("hvc1")), EsFormat::Hevc},
    {FourccForm(Fourcc("hev1")), EsFormat::Hevc},
    {FourccForm(Fourcc("MP4V")), EsFormat::Mpeg4Visual},
    {FourccForm(Fourcc("mp4v")), EsFormat::Mpeg4Visual},
    {FourccForm(Fourcc("XVID")), EsFormat::Mpeg4Visual},
    {FourccForm(Fourcc("FMP4")), EsFormat::Mpeg4Visual},
    {FourccForm(0x0001), EsFormat::PcmWav},
    {FourccForm(0x0050), EsFormat::MpegAudio},
    {FourccForm(0x0055), EsFormat::MpegAudio},
    {FourccForm(0x00FF), EsFormat::Aac},
    {FourccForm(0x1610), EsFormat::Aac},
    {FourccForm(0x2000), EsFormat::Ac3},
    {MEDIASUBTYPE_DOLBY_AC3, EsFormat::Ac3},
}};

// Unknown means only that the table has no name for the subtype. The muxer may have accepted the
// type all the same, so callers do not treat it as a refusal.
EsFormat FormatOf(const AM_MEDIA_TYPE& type) {
    for (const SubtypeFormat& s : kSubtypeFormats)
        if (IsEqualGUID(s.subtype, type.subtype)) return s.format;
    return EsFormat::Unknown;
}

// What the summary says of the stream, as its format block states it.
void ReadFormatBlock(const AM_MEDIA_TYPE& type, EsTrackInfo* info) {
    // The size is checked before the cast, as a shorter block would be read past its end. A format
    // block of any other kind leaves `info` as it was.
    if (IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) && type.cbFormat >= sizeof(WAVEFORMATEX)) {
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
        info->sampleRate = wave->nSamplesPerSec;
        info->channels = wave->nChannels;
        info->bitsPerSample = wave->wBitsPerSample;
        info->blockAlign = wave->nBlockAlign;
    } else if (IsEqualGUID(type.formattype, FORMAT_VideoInfo) && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* video = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        info->width = static_cast<std::uint32_t>(video->bmiHeader.biWidth);
        // A negative biHeight marks a top-down picture, so the sign is dropped: -1080 is a height
        // of 1080.
        info->height = static_cast<std::uint32_t>(std::abs(video->bmiHeader.biHeight));
        info->frameDuration = video->AvgTimePerFrame;
    }
}

std::string OutputName(const std::string& path, std::size_t index, const SystemSplitOutput& out) {
    return path + " (stream " + std::to_string(index) + ", " + out.name + ")";
}

// The split of the file in a graph of this thread's own, with the muxer that judges the outputs.
class ProbeGraph {
  public:
    // com_ is declared first, so COM is entered before the other members are constructed. The
    // result is kept because only a successful call may be balanced by CoUninitialize.
    ProbeGraph() : com_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ProbeGraph(const ProbeGraph&) = delete;
    ProbeGraph& operator=(const ProbeGraph&) = delete;
    // Members would be destroyed after this body, which is after CoUninitialize. The pins and
    // filters are therefore released by hand first, then the graph, and COM is left last.
    ~ProbeGraph() {
        split_ = {};
        muxer_.Reset();
        graph_.Reset();
        if (SUCCEEDED(com_)) CoUninitialize();
    }
    // Both the graph and the muxer must exist before the split, because the muxer's input pin is
    // what judges each output. An early failure skips the remaining steps and its code ends up in
    // the message. A failed split needs no undoing here, as the destructor drops the whole graph.
    bool Split(const std::string& path, std::string* why) {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                      graph_.OutVoid());
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(CLSID_QVM4Muxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  muxer_.OutVoid());
        if (SUCCEEDED(hr)) hr = graph_->AddFilter(muxer_.get(), L"Quorvelan MPEG-4 Muxer");
        if (FAILED(hr)) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(hr)));
            *why = std::string("cannot build a graph to split it (") + text + ")";
            return false;
        }
        return SplitWithSystem(graph_.get(), muxer_.get(), WideFromUtf8(path), &split_, why);
    }
    const SystemSplit& Result() const { return split_; }

  private:
    HRESULT com_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IBaseFilter> muxer_;
    SystemSplit split_;
};

}  // namespace

bool LoadContainer(const MuxOptions& options, const char* container, MuxInput& in, std::uint64_t,
                   std::vector<std::unique_ptr<MuxInput>>* made, std::vector<std::string>* warnings,
                   std::string* error) {
    const std::string& path = in.path;
    // Tested before any graph is built, since the system's source filter opens the file by its
    // path and cannot take over a pipe.
    if (in.file->IsStream()) {
        *error = path + ": " + container + " read from a pipe: the system's splitters read files only";
        return false;
    }
    ProbeGraph probe;
    std::string why;
    if (!probe.Split(path, &why)) {
        *error = path + ": " + container + ": " + why;
        return false;
    }
    const SystemSplit& split = probe.Result();
    // One stream of each kind: the one --video / --audio names (the splitter's output of that number),
    // else the first the muxer takes.
    int picked[2] = {-1, -1};
    // Index 0 is video and 1 is audio, here as in `picked` and `kind`.
    const std::optional<int> named[2] = {options.videoStream, options.audioStream};
    for (std::size_t i = 0; i < split.outputs.size(); ++i) {
        const SystemSplitOutput& out = split.outputs[i];
        const std::string name = OutputName(path, i, out);
        // An output that was not taken has no accepted type, so its kind cannot be told and it is
        // left out before `type` is read.
        if (!out.taken) {
            warnings->push_back(name + ": left out: " + split.splitterName +
                                " offers it in no form the muxer takes");
            continue;
        }
        const int kind = IsEqualGUID(out.type.majortype, MEDIATYPE_Video) ? 0 : 1;
        // A named kind takes only the output with that number; an unnamed one takes the first that
        // gets through. With outputs 0 video, 1 audio and 2 audio, --audio 2 takes 0 and 2, while
        // no options take 0 and 1.
        const bool wanted = named[kind] ? *named[kind] == static_cast<int>(i) : picked[kind] < 0;
        if (!wanted) {
            warnings->push_back(name + ": left out: another " + (kind == 0 ? "video" : "audio") +
                                " stream is taken");
            continue;
        }
        const EsFormat format = FormatOf(out.type);
        // A format the table does not know is let through, as there is nothing to hold against the
        // file type. A refusal is an error for a named stream but a warning for an unnamed one. In
        // the second case `picked` stays -1, so a later output of the same kind can still be
        // taken.
        if (std::string refusal = FlavourRefusal(options.fileTypeFlag, format);
            format != EsFormat::Unknown && !refusal.empty()) {
            if (named[kind]) {
                *error = name + ": " + refusal;
                return false;
            }
            warnings->push_back(name + ": left out: " + refusal);
            continue;
        }
        picked[kind] = static_cast<int>(i);
        auto m = std::make_unique<MuxInput>();
        m->path = name;
        m->file = in.file;
        m->video = kind == 0;
        m->chosen = !named[kind];
        m->type = out.type;
        // The position among the splitter's outputs, untaken ones included, so it is the same
        // number that --video, --audio and the probe use.
        m->splitOutput = static_cast<int>(i);
        m->splitFrom = path;
        m->stream.info.format = format;
        ReadFormatBlock(out.type, &m->stream.info);
        made->push_back(std::move(m));
    }
    // Catches a number that is out of range, was not taken by the muxer or belongs to the other
    // kind. If output 1 is video, --audio 1 never matches in the loop, picked[1] stays -1 and the
    // run stops here.
    for (int kind : {0, 1}) {
        if (named[kind] && picked[kind] != *named[kind]) {
            *error = path + ": no " + (kind == 0 ? "video" : "audio") + " stream " +
                     std::to_string(*named[kind]) + " that the muxer takes (qvm4mux probe lists them)";
            return false;
        }
    }
    if (made->empty()) {
        *error = path + ": " + container + ": " + split.splitterName +
                 " offers no stream the muxer can store (qvm4mux probe lists them)";
        return false;
    }
    return true;
}

// Each output is judged alone, without the one-per-kind choice of LoadContainer, so two audio
// outputs can both be listed with a format.
int RunProbe(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    if (argc != 2) {
        std::fprintf(err, "Usage: qvm4mux probe FILE\n");
        return 2;
    }
    ProbeGraph probe;
    std::string why;
    if (!probe.Split(argv[1], &why)) {
        std::fprintf(err, "qvm4mux: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    const SystemSplit& split = probe.Result();
    std::fprintf(out, "%s: split by %s\n", argv[1], split.splitterName.c_str());
    for (std::size_t i = 0; i < split.outputs.size(); ++i) {
        const SystemSplitOutput& o = split.outputs[i];
        // The type is looked up only for a taken output. One that the muxer accepts but the table
        // cannot name is printed as plain "taken".
        const EsFormat format = o.taken ? FormatOf(o.type) : EsFormat::Unknown;
        std::fprintf(out, "  stream %zu: %s, %s\n", i, o.name.c_str(),
                     !o.taken                      ? "not taken (no form the muxer stores)"
                     : format == EsFormat::Unknown ? "taken"
                                                   : EsFormatName(format));
    }
    return 0;
}
