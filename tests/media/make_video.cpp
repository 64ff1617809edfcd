// Writes a 20 s WebM test video (VP8, moving test pattern, a keyframe every half second) with
// the system's GStreamer, loaded at run time so the tests need no GStreamer headers. Exit 77
// when GStreamer or its VP8 encoder is missing.
//
// Two sizes: by default the frames are small, so that the whole file fits in two of the
// listener's blocks (4 MiB): snow at 160x90 stays near 1 MB even at the encoder's coarsest quantizer,
// whatever the machine's load does to the encoder's rate control. With "big" the frames are
// 480x270 and the file comes out well above 4 MiB (snow at nine times the area), for seeks past
// the first two blocks. With "bench" they are 1064x600 at a rate that makes some 50 MiB, for the
// media benchmark.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return std::fprintf(stderr, "usage: make_video OUT.webm [big|bench]\n"), 2;
    const std::string size = argc == 3 ? argv[2] : "";
    const char* frame = size == "bench" ? "width=1064,height=600"
                        : size == "big" ? "width=480,height=270"
                                        : "width=160,height=90";
    const char* rate = size == "bench" ? "21000000" : size == "big" ? "4000000" : "400000";
    void* gst = ::dlopen("libgstreamer-1.0.so.0", RTLD_NOW);
    if (!gst) return 77;
    auto init = reinterpret_cast<void (*)(int*, char***)>(::dlsym(gst, "gst_init"));
    auto parse = reinterpret_cast<void* (*)(const char*, void**)>(::dlsym(gst, "gst_parse_launch"));
    auto set_state = reinterpret_cast<int (*)(void*, int)>(::dlsym(gst, "gst_element_set_state"));
    auto get_bus = reinterpret_cast<void* (*)(void*)>(::dlsym(gst, "gst_element_get_bus"));
    auto pop = reinterpret_cast<void* (*)(void*, std::uint64_t, int)>(::dlsym(gst, "gst_bus_timed_pop_filtered"));
    if (!init || !parse || !set_state || !get_bus || !pop) return 77;
    init(nullptr, nullptr);
    const std::string pipeline = std::string("videotestsrc pattern=snow num-buffers=600 ! video/x-raw,") + frame +
                                 ",framerate=30/1 ! vp8enc deadline=1 target-bitrate=" + rate +
                                 " keyframe-max-dist=15 ! webmmux ! filesink location=" + std::string(argv[1]);
    void* error = nullptr;
    void* p = parse(pipeline.c_str(), &error);
    if (!p || error) return 77;
    constexpr int kPlaying = 4, kNull = 1, kEos = 1 << 0, kError = 1 << 1;
    set_state(p, kPlaying);
    // The end of the stream or an error; the caller checks the file it got.
    void* msg = pop(get_bus(p), 60ull * 1000000000ull, kEos | kError);
    set_state(p, kNull);
    return msg ? 0 : 1;
}
