// JSON reader and writer throughput on a generated preset-like document of about 10 MB,
// against RapidJSON reading the same text and writing the same tree with two-space indents
// (the anchors, when RapidJSON is installed; target: at most 1.0x).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/strbuf.h"

#if QUARVELIN_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#endif

namespace {

// Presets as the preset files hold them: uid, name, type, description, a values object of
// numbers, strings and short number arrays, and children, three levels deep.
WFJSONValue* MakePreset(int& uid, int depth) {
    WFJSONValue* p = WFJSONNewObject();
    char text[64];
    std::snprintf(text, sizeof text, "%d", ++uid);
    p->AddString("uid", text);
    std::snprintf(text, sizeof text, "Preset \xC3\xA9l\xC3\xA8ve %d", uid);
    p->AddString("name", text);
    p->AddString("type", depth == 0 ? "LensDistortion" : "LensCoefficients");
    p->AddString("description", "Generated for the benchmark, with a \"quoted\" word\tand a tab");
    WFJSONValue* values = WFJSONNewObject();
    for (int i = 0; i < 24; ++i) {
        std::snprintf(text, sizeof text, "coef%02d", i);
        switch (i % 4) {
        case 0: values->AddNumber(text, 1.0 / (uid + i + 3)); break;
        case 1: values->AddNumber(text, double(uid * 31 + i)); break;
        case 2: values->AddString(text, "/shots/plate_0042/frame.####.exr"); break;
        default: {
            WFJSONValue* typed = WFJSONNewObject();
            typed->AddString("type", "pnt");
            WFJSONValue* a = WFJSONNewArray();
            for (int k = 0; k < 3; ++k) a->PushNumber((uid + k) * 0.001953125 - 7.25);
            typed->Add("value", a);
            values->Add(text, typed);
        }
        }
    }
    p->Add("values", values);
    if (depth < 2) {
        WFJSONValue* children = WFJSONNewArray();
        for (int i = 0; i < 4; ++i) children->Push(MakePreset(uid, depth + 1));
        p->Add("children", children);
    }
    return p;
}

// Frees a parsed tree outside the timing. The large allocation afterwards makes the allocator
// merge the freed blocks now instead of in the next timed parse's first large request.
template <class T>
void FreeUntimed(benchmark::State& state, std::unique_ptr<T>& tree) {
    state.PauseTiming();
    tree.reset();
    void* block = std::malloc(size_t(1) << 20);
    benchmark::DoNotOptimize(block);
    std::free(block);
    state.ResumeTiming();
}

struct Document {
    std::unique_ptr<WFJSONValue> tree;
    std::string text;
};

const Document& TenMegabytes() {
    static const Document doc = [] {
        Document d;
        d.tree.reset(WFJSONNewObject());
        d.tree->AddNumber("PresetVersion", 1.25);
        WFJSONValue* presets = WFJSONNewArray();
        int uid = 0;
        StrBuf out, err;
        for (;;) {
            for (int i = 0; i < 50; ++i) presets->Push(MakePreset(uid, 0));
            if (uid > 5000) break;
        }
        d.tree->Add("presets", presets);
        WFJSONToText(d.tree.get(), out, err);
        d.text.assign(out.CStr(), size_t(out.Length()));
        return d;
    }();
    return doc;
}

void BM_JSONParse(benchmark::State& state) {
    const Document& doc = TenMegabytes();
    StrBuf err;
    for (auto _ : state) {
        std::unique_ptr<WFJSONValue> v(WFJSONParseText(doc.text.c_str(), err));
        if (!v) state.SkipWithError(err.CStr());
        benchmark::DoNotOptimize(v.get());
        // Freeing the tree is not part of reading it.
        FreeUntimed(state, v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.text.size()));
    state.counters["MB"] = double(doc.text.size()) / 1e6;
}
BENCHMARK(BM_JSONParse)->Unit(benchmark::kMillisecond);

void BM_JSONWrite(benchmark::State& state) {
    const Document& doc = TenMegabytes();
    StrBuf out, err;
    for (auto _ : state) {
        if (WFJSONToText(doc.tree.get(), out, err) != 1) state.SkipWithError(err.CStr());
        benchmark::DoNotOptimize(out.CStr());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.text.size()));
}
BENCHMARK(BM_JSONWrite)->Unit(benchmark::kMillisecond);

#if QUARVELIN_HAVE_RAPIDJSON

// Arg 1: with exact number conversion, as our reader's; arg 0: RapidJSON's default, whose
// numbers may be off in the last bits.
void BM_RapidJSONParse(benchmark::State& state) {
    const Document& doc = TenMegabytes();
    const bool exact = state.range(0) != 0;
    for (auto _ : state) {
        auto d = std::make_unique<rapidjson::Document>();
        if (exact)
            d->Parse<rapidjson::kParseFullPrecisionFlag>(doc.text.c_str());
        else
            d->Parse(doc.text.c_str());
        if (d->HasParseError()) state.SkipWithError("RapidJSON parse error");
        benchmark::DoNotOptimize(d.get());
        FreeUntimed(state, d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.text.size()));
}
BENCHMARK(BM_RapidJSONParse)->Arg(1)->Arg(0)->ArgName("exact")->Unit(benchmark::kMillisecond);

// The same tree as a RapidJSON document.
void Convert(const WFJSONValue* v, rapidjson::Value& out, rapidjson::Document::AllocatorType& a) {
    switch (v->type) {
    case JSON_NUMBER: out.SetDouble(v->payload.number); break;
    case JSON_BOOL: out.SetBool(v->payload.number != 0); break;
    case JSON_STRING: out.SetString(v->payload.text, a); break;
    case JSON_ARRAY:
    case JSON_OBJECT: {
        const bool isArray = v->type == JSON_ARRAY;
        if (isArray)
            out.SetArray();
        else
            out.SetObject();
        const WFJSONList* list = v->payload.list;
        for (int i = 0; i < list->Count(); ++i) {
            rapidjson::Value member;
            Convert(list->At(i), member, a);
            if (isArray)
                out.PushBack(member, a);
            else
                out.AddMember(rapidjson::Value(list->NameAt(i), a), member, a);
        }
        break;
    }
    default: out.SetNull();
    }
}

void BM_RapidJSONWrite(benchmark::State& state) {
    const Document& doc = TenMegabytes();
    rapidjson::Document d;
    Convert(doc.tree.get(), d, d.GetAllocator());
    for (auto _ : state) {
        rapidjson::StringBuffer out;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
        writer.SetIndent(' ', 2);
        if (!d.Accept(writer)) state.SkipWithError("RapidJSON write failed");
        benchmark::DoNotOptimize(out.GetString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.text.size()));
}
BENCHMARK(BM_RapidJSONWrite)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
