// Throughput of the blit, stretch and fill spans, the nine-slice, PNG decoding, paths, shapes and text. Each
// span runs beside a straightforward per-channel scalar loop of the same kind of work, measured in the same
// run.
#include "raster/sdBlend.h"
#include "raster/sdCanvas.h"
#include "raster/sdFont.h"
#include "raster/sdPathRasterizer.h"
#include "raster/sdPngDecoder.h"
#include "tests/raster/ImageFiles.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

// Every Scene canvas is 1024 x 768 = 786,432 pixels, which is the count the pixel-rate counters
// report per iteration.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// Draws each word from a Mersenne Twister seeded with iSeed, so a given seed gives the same pixels
// on every run and the spans and scalar loops see identical data.
std::vector<uint32_t> noise(size_t iCount, uint32_t iSeed)
{
    std::mt19937 random(iSeed);
    std::vector<uint32_t> words(iCount);
    for (uint32_t& w : words)
        w = random();
    return words;
}

// Two full-frame canvases of seeded noise: target is rewritten by each benchmark and source is
// only read from.
struct Scene
{
    sdCanvas target, source;
    Scene()
    {
        const std::vector<uint32_t> d = noise(size_t(kWidth) * kHeight, 1);
        const std::vector<uint32_t> s = noise(size_t(kWidth) * kHeight, 2);
        target.createImage(kWidth, kHeight, 0, d.data(), -1, 0);
        source.createImage(kWidth, kHeight, 0, s.data(), -1, 0);
        // Every source word is random, so its top byte gives each pixel a different alpha, which
        // the alpha-blend peer reads with s >> 24.
        source.image->flags |= kImageHasAlpha;
    }
};

// The counter is pixels times iterations over 1e6, and kIsRate divides by elapsed time: 786,432
// pixels over 1,000 iterations in 2 s gives 393.2 Mpixel/s.
void setPixelRate(benchmark::State& ioState, int64_t iPixels)
{
    ioState.counters["Mpixel/s"] =
        benchmark::Counter(double(iPixels) * double(ioState.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Blit(benchmark::State& ioState)
{
    Scene scene;
    const int32_t mode = int32_t(ioState.range(0));
    const int32_t alpha = int32_t(ioState.range(1));
    for (auto _ : ioState)
    {
        // Each blit lands on the previous iteration's output, and ClobberMemory keeps the compiler
        // from dropping those stores; mode 0 alone gets 0x90A0B0 as the last argument.
        scene.target.blitImage(&scene.source.image, 0, 0, mode, alpha, mode == 0 ? 0x90A0B0 : 0x808080);
        benchmark::ClobberMemory();
    }
    setPixelRate(ioState, int64_t(kWidth) * kHeight);
}
// ArgsProduct crosses the 8 modes with the 2 alphas, giving 16 cases.
BENCHMARK(BM_Blit)->ArgsProduct({{0, 1, 2, 3, 4, 5, 10, 11}, {255, 128}})->ArgNames({"mode", "alpha"});

// A plain per-channel blend, the way one would write it without packing red and blue.
uint32_t scalarBlend(uint32_t iD, uint32_t iS, uint32_t iA)
{
    // Only the three low bytes are blended, so the top byte of the result is always 0.
    uint32_t out = 0;
    for (int shift : {0, 8, 16})
    {
        const int dc = int((iD >> shift) & 0xFF), sc = int((iS >> shift) & 0xFF);
        // Each byte becomes d + ((s - d) * a >> 8), masked to 8 bits; d = 0x10, s = 0xF0, a = 128
        // gives 16 + 112 = 0x80.
        out |= uint32_t((dc + (((sc - dc) * int(iA)) >> 8)) & 0xFF) << shift;
    }
    return out;
}

// Runs a per-pixel formula f(d, s) over the whole target, the scalar way.
template <typename F> void scalarLoop(benchmark::State& ioState, F iFormula)
{
    // One Scene is made per benchmark and d is rewritten in place, so a formula that reads d sees
    // the previous iteration's result.
    Scene scene;
    for (auto _ : ioState)
    {
        uint32_t* d = scene.target.getPixels();
        const uint32_t* s = scene.source.getPixels();
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
            d[i] = iFormula(d[i], s[i]);
        benchmark::ClobberMemory();
    }
    setPixelRate(ioState, int64_t(kWidth) * kHeight);
}

void BM_ScalarLoopAlphaBlend(benchmark::State& ioState)
{
    // Alpha comes from the source pixel's own top byte, as a per-pixel alpha blend would take it.
    scalarLoop(ioState, [](uint32_t d, uint32_t s) { return scalarBlend(d, s, s >> 24); });
}
BENCHMARK(BM_ScalarLoopAlphaBlend);

void BM_ScalarLoopCopy(benchmark::State& ioState)
{
    scalarLoop(ioState, [](uint32_t, uint32_t s) { return s; });
}
BENCHMARK(BM_ScalarLoopCopy);

void BM_Stretch(benchmark::State& ioState)
{
    Scene scene;
    const int32_t mode = int32_t(ioState.range(0));
    for (auto _ : ioState)
    {
        // The scalar stretch peer maps each target pixel to the source at half its coordinates,
        // and the rate counts the full target frame.
        scene.target.stretchBlit(&scene.source.image, {0, 0, kWidth, kHeight},
                                 {0, 0, kWidth / 2, kHeight / 2}, mode);
        benchmark::ClobberMemory();
    }
    setPixelRate(ioState, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_Stretch)->Arg(1)->Arg(0)->ArgName("mode");

// Nearest-neighbour scaling with a division per pixel.
void BM_ScalarLoopStretch(benchmark::State& ioState)
{
    Scene scene;
    for (auto _ : ioState)
    {
        uint32_t* d = scene.target.getPixels();
        const uint32_t* s = scene.source.getPixels();
        // Pixel (x, y) reads the source at (x * 512 / 1024, y * 384 / 768), which is (x/2, y/2),
        // so only the source's top-left quarter is read; x = 1023 gives 523,776 / 1024 = 511.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                d[y * kWidth + x] = s[(y * (kHeight / 2) / kHeight) * kWidth + x * (kWidth / 2) / kWidth];
        benchmark::ClobberMemory();
    }
    setPixelRate(ioState, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_ScalarLoopStretch);

void BM_Fill(benchmark::State& ioState)
{
    // range(0) indexes this table, so DenseRange(0, 4) runs each span once, in the order the arg
    // name lists them.
    static const sdFillSpan kSpans[] = {sdFillSet, sdFillBlend, sdFillAdd, sdFillMultiply, sdFillScreen};
    Scene scene;
    const sdFillSpan span = kSpans[ioState.range(0)];
    // The fill colour's top byte is 0x80, which matches the alpha and colour the scalar blend peer
    // uses.
    scene.target.image->colour = 0x80A0B0C0;
    for (auto _ : ioState)
    {
        sdImage::fillRows(scene.target.image, 0, 0, kWidth, kHeight, span);
        benchmark::ClobberMemory();
    }
    setPixelRate(ioState, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_Fill)->DenseRange(0, 4)->ArgName("set_blend_add_multiply_screen");

void BM_ScalarLoopFillBlend(benchmark::State& ioState)
{
    // This is the peer of sdFillBlend: the constant colour is blended into each pixel at 0x80, and
    // the source is ignored.
    scalarLoop(ioState, [](uint32_t d, uint32_t) { return scalarBlend(d, 0x80A0B0C0, 0x80); });
}
BENCHMARK(BM_ScalarLoopFillBlend);

void BM_NineSlice(benchmark::State& ioState)
{
    Scene scene;
    sdCanvas frame;
    const std::vector<uint32_t> words = noise(30 * 30, 3);
    // A 30 x 30 noise frame with the alpha flag, stretched by nine-slice over the whole target, so
    // the rate counts target pixels.
    frame.createImage(30, 30, kImageHasAlpha, words.data(), -1, 0);
    for (auto _ : ioState)
    {
        scene.target.drawNineSlice(&frame.image, {0, 0, kWidth, kHeight}, {0, 0, 30, 30}, 0, 255, 0x808080);
        benchmark::ClobberMemory();
    }
    setPixelRate(ioState, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_NineSlice);

// A 1024 x 1024 RGBA PNG of a smooth gradient with noise, deflated by zlib.
qrvimage::Bytes benchmarkPng(int iInterlace)
{
    qrvimage::PngImage image;
    image.width = image.height = 1024;
    // PNG colour type 6 is truecolour with alpha, so each pixel gets four samples below.
    image.colourType = 6;
    image.interlace = iInterlace;
    std::mt19937 random(4);
    // The samples are R = x/4, G = y/4, B = (x+y)/8 and A = 255 minus 0..15; all stay within
    // 0..255, since (1023+1023)/8 = 255.
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x)
            image.samples.insert(
                image.samples.end(),
                {uint16_t(x / 4), uint16_t(y / 4), uint16_t((x + y) / 8), uint16_t(255 - (random() & 15))});
    const qrvimage::Bytes raw = qrvimage::pngScanlines(image);
    // compressBound gives the worst case; compress2 at level 6 writes the real length back into
    // size, and resize trims the buffer to it.
    uLongf size = compressBound(uLong(raw.size()));
    qrvimage::Bytes compressed(size);
    compress2(compressed.data(), &size, raw.data(), uLong(raw.size()), 6);
    compressed.resize(size);
    // The file holds only a header chunk, a single IDAT with all the data, and an empty IEND.
    return qrvimage::pngFromChunks({qrvimage::headerChunk(image), {"IDAT", compressed}, {"IEND", {}}});
}

void BM_DecodePng(benchmark::State& ioState)
{
    // The file is built once, outside timing; each iteration decodes into a fresh canvas, so its
    // allocation is timed as well.
    const qrvimage::Bytes file = benchmarkPng(int(ioState.range(0)));
    for (auto _ : ioState)
    {
        sdCanvas canvas;
        if (!canvas.loadImageFromMemory(int32_t(file.size()), file.data()))
            ioState.SkipWithError("decode failed");
        benchmark::DoNotOptimize(canvas.getPixels());
    }
    setPixelRate(ioState, 1024 * 1024);
}
BENCHMARK(BM_DecodePng)->Arg(0)->Arg(1)->ArgName("adam7")->Unit(benchmark::kMillisecond);

} // namespace

// ---- Paths, shapes and text ----

void setCellRate(benchmark::State& ioState, const sdCanvas& iCanvas)
{
    // This takes the cell count the path holds after the last fill and counts it once per
    // iteration, so it assumes each iteration stores the same number of cells.
    ioState.counters["cells/s"] = benchmark::Counter(
        double(iCanvas.path->storedCells()) * double(ioState.iterations()), benchmark::Counter::kIsRate);
}

void BM_PathCircle190(benchmark::State& ioState)
{
    sdCanvas canvas;
    canvas.createImage(200, 200, 0, nullptr, -1, 0);
    for (auto _ : ioState)
    {
        // Each iteration begins a new path before the arc and the fill.
        canvas.beginPath();
        canvas.pathArc(100, 100, 60, 0, 1, false, 1);
        canvas.fillPath(0xFFFFFF, 0, 200);
        benchmark::ClobberMemory();
    }
    setCellRate(ioState, canvas);
}
BENCHMARK(BM_PathCircle190);

void BM_LineGraph1000(benchmark::State& ioState)
{
    sdCanvas canvas;
    canvas.createImage(1024, 200, 0, nullptr, -1, 0);
    std::vector<float> values(1001);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float(80.0 + 60.0 * std::sin(double(i) * 0.05) + double((i * 37) % 11));
    for (auto _ : ioState)
    {
        canvas.drawGraph(false, {10, 0, 1000, 200}, 1, 1, 0, 0, values.data(), 0x40C0FF, 0, 255);
        benchmark::ClobberMemory();
    }
    setCellRate(ioState, canvas);
}
BENCHMARK(BM_LineGraph1000);

void BM_FillRect(benchmark::State& ioState)
{
    Scene scene;
    const int32_t alpha = int32_t(ioState.range(0));
    for (auto _ : ioState)
    {
        scene.target.fillRect({0, 0, kWidth, kHeight}, 0xA0B0C0, 0, alpha);
        benchmark::ClobberMemory();
    }
    setPixelRate(ioState, int64_t(kWidth) * kHeight);
}
// The 255 case writes the same constant colour as the scalar fill-set peer.
BENCHMARK(BM_FillRect)->Arg(255)->Arg(128)->ArgName("alpha");

void BM_ScalarLoopFillSet(benchmark::State& ioState)
{
    scalarLoop(ioState, [](uint32_t, uint32_t) { return 0xA0B0C0u; });
}
BENCHMARK(BM_ScalarLoopFillSet);

void BM_DrawText100(benchmark::State& ioState)
{
    sdImage* font = nullptr;
    // createBuiltInFont fills the pointer, and the font is released with sdImage::release after
    // the loop.
    sdImage::createBuiltInFont(&font);
    sdCanvas canvas;
    canvas.createImage(400, 100, 0, nullptr, -1, 0);
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += (i % 7 == 6) ? ' ' : char('a' + i % 26);
    for (auto _ : ioState)
    {
        canvas.drawText(text.c_str(), &font, 0, 0, {0, 0, 400, 100}, 0xF0C060, kTextWrap, 1,
                        eBlendMode_ColorMask, 255);
        benchmark::ClobberMemory();
    }
    ioState.counters["chars/s"] =
        benchmark::Counter(100.0 * double(ioState.iterations()), benchmark::Counter::kIsRate);
    sdImage::release(&font);
}
BENCHMARK(BM_DrawText100);

void BM_RingWithPointer40(benchmark::State& ioState)
{
    sdCanvas canvas;
    canvas.createImage(100, 100, 0, nullptr, -1, 0);
    float angle = 0;
    for (auto _ : ioState)
    {
        canvas.fillRingWithPointer(50, 50, 40, angle, 0xE0A040, 0, 255, 6, 0.5f, 1, 1);
        // The angle moves 7 each iteration, so the pointer is drawn at a new position every time.
        angle += 7;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RingWithPointer40);
