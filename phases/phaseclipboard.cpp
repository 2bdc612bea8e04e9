// Paste takes indices from a file, so each is checked before it addresses anything: parameter
// numbers within the node's parameter places and of a type the kind's row can hold, keys only
// appended in order, inputs within reason, and no connection that would close a loop.
#include "phases/phaseclipboard.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/asciicase.h"
#include "base/fileutil.h"
#include "base/xml.h"
#include "phases/basephase.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/keychannel.h"
#include "scene/nodetree/nodetab.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/folders.h"
#include "settings/presetstore.h"
#include "solver/solverlog.h"

namespace {

constexpr int kPh = tables::kPhases;
constexpr int kMaxParam = 255;
constexpr int kMinInputs = 16;

std::optional<std::string> testText;
bool haveTestText = false;

std::string ClipPath() { return (UserFolderPath() / "phaseclip.xml").string(); }

// Six significant digits, as "%lg" writes them in the C locale. Whole numbers below a million
// (sizes, frames, most parameters) are written as integers, the same digits without the
// precision search.
std::string Real(double v) {
    char buf[64];
    if (v == std::trunc(v) && std::fabs(v) < 1e6 && !(v == 0.0 && std::signbit(v))) {
        const auto r = std::to_chars(buf, buf + sizeof buf, int64_t(v));
        return std::string(buf, r.ptr);
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

// The clipboard document written straight to text, laid out as the XML layer writes a tree:
// each element on its own line indented two spaces a level, "/>" for one without children.
// Tags and attribute names are the fixed ones below; values are escaped.
class ClipWriter {
public:
    void Open(const char* tag) {
        EndStartTag();
        out.append(2 * open.size(), ' ');
        out.push_back('<');
        out.append(tag);
        open.push_back(tag);
        startTag = true;
    }
    void Close() {
        if (startTag) {
            out.append("/>\n");
        } else {
            out.append(2 * (open.size() - 1), ' ');
            out.append("</");
            out.append(open.back());
            out.append(">\n");
        }
        startTag = false;
        open.pop_back();
    }
    void Attr(const char* name, const char* value) {
        out.push_back(' ');
        out.append(name);
        out.append("=\"");
        XMLEscape(value, out);
        out.push_back('"');
    }
    void Int(const char* name, int64_t v) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        *r.ptr = 0;
        Attr(name, buf);
    }
    void Dbl(const char* name, double v) { Attr(name, Real(v).c_str()); }
    std::string& Text() { return out; }

private:
    void EndStartTag() {
        if (startTag) out.append(">\n");
        startTag = false;
    }
    std::string out;
    std::vector<const char*> open;
    bool startTag = false;
};

// The text of the first attribute so named; null when absent. The first letters are compared
// before the names, since most attributes of an element differ there.
const char* Attr(const XMLNode* n, const char* name) {
    for (int i = 0; i < n->attrNames.count; ++i) {
        const char* a = n->attrNames.data[i]->CStr();
        if (a[0] == name[0] && std::strcmp(a, name) == 0) return n->attrValues.data[i]->CStr();
    }
    return nullptr;
}

// Attribute readers: false when absent; text that is not a number reads as 0.
bool GetInt(const XMLNode* n, const char* name, long long& out) {
    const char* s = Attr(n, name);
    if (!s) return false;
    out = std::strtoll(s, nullptr, 10);
    return true;
}
bool GetReal(const XMLNode* n, const char* name, double& out) {
    const char* p = Attr(n, name);
    if (!p) return false;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '+') ++p;
    out = 0.0;
    std::from_chars(p, p + std::char_traits<char>::length(p), out);
    return true;
}

struct Tree {
    XMLNode* node;
    explicit Tree(XMLNode* n) : node(n) {}
    ~Tree() { node->Release(); }
};

// The file types a parameter's descriptor rows can hold; -1 where the table does not say.
bool TypeFits(Phase& p, int i, int type) {
    const PhaseParamDesc* rows = nullptr;
    const int n = p.GetParamTable(rows, 0);
    for (int r = 0; r < n; ++r) {
        if (rows[r].attribute != phaseattr::kParam0 + i) continue;
        switch (rows[r].control) {
        case 3:
        case 5:
        case 6: return type == DT_DBL || type == DT_LIS;
        case 4:
        case 7:
        case 8:
        case 9:
        case 12: return type == DT_INT;
        case 15: return type == DT_STR;
        default: return true;
        }
    }
    return true;
}

// The phase graph as rows and the rows their inputs resolve to, read once per paste: the
// connections are made only through Connect, which re-reads the row it changes.
class InputGraph {
public:
    explicit InputGraph(QuaI& scene) : scene(scene), inputs(size_t(PhaseNodeCount(scene))), seen(inputs.size(), 0) {}

    // Whether following inputs from `from` reaches `to` (a loop met on the way is not followed).
    bool Reaches(int from, int to) {
        stack.assign(1, from);
        ++walk;  // rows seen on this walk carry its number
        while (!stack.empty()) {
            const int r = stack.back();
            stack.pop_back();
            if (r == to) return true;
            if (r < 0 || size_t(r) >= seen.size() || seen[size_t(r)] == walk) continue;
            seen[size_t(r)] = walk;
            for (const int in : Inputs(r)) stack.push_back(in);
        }
        return false;
    }
    // Whether the graph with every edge added (edges[k].second becoming an input of
    // edges[k].first) has a loop through one of the edges' rows. Without one, no edge added in
    // any order closes a loop, since the graph at each step is part of that graph.
    bool LoopWith(const std::vector<std::pair<int, int>>& edges) {
        const size_t n = inputs.size();
        // The added sources of each row, together: row r's are at sources[first[r] .. first[r + 1]).
        std::vector<int> first(n + 1, 0), sources(edges.size());
        for (const auto& e : edges) ++first[size_t(e.first) + 1];
        for (size_t r = 0; r < n; ++r) first[r + 1] += first[r];
        std::vector<int> fill(first.begin(), first.end() - 1);
        for (const auto& e : edges) sources[size_t(fill[size_t(e.first)]++)] = e.second;
        // Depth-first, with the row's inputs and then its added sources as its children: a row
        // met again while on the path closes a loop; a finished row is not walked again.
        enum : char { kNew, kOnPath, kDone };
        std::vector<char> state(n, kNew);
        struct Step {
            int row;
            size_t next;  // the next child
        };
        std::vector<Step> path;
        for (const auto& e : edges) {
            if (state[size_t(e.first)] != kNew) continue;
            state[size_t(e.first)] = kOnPath;
            path.assign(1, {e.first, 0});
            while (!path.empty()) {
                Step& s = path.back();
                const std::vector<int>& in = Inputs(s.row);
                const size_t k = s.next++, added = size_t(first[size_t(s.row) + 1] - first[size_t(s.row)]);
                if (k >= in.size() + added) {
                    state[size_t(s.row)] = kDone;
                    path.pop_back();
                    continue;
                }
                const int c = k < in.size() ? in[k] : sources[size_t(first[size_t(s.row)]) + (k - in.size())];
                if (c < 0 || size_t(c) >= n || state[size_t(c)] == kDone) continue;
                if (state[size_t(c)] == kOnPath) return true;
                state[size_t(c)] = kOnPath;
                path.push_back({c, 0});
            }
        }
        return false;
    }
    void Connect(int row, int input, int64_t id) {
        SetInput(scene, row, input, id);
        if (row >= 0 && size_t(row) < inputs.size()) inputs[size_t(row)].reset();
    }

private:
    const std::vector<int>& Inputs(int r) {
        std::optional<std::vector<int>>& in = inputs[size_t(r)];
        if (!in) {
            in.emplace();
            for (int j = 0; j < GetPhaseInputCount(scene, r); ++j) in->push_back(GetPhaseInputNode(scene, r, j));
        }
        return *in;
    }

    QuaI& scene;
    std::vector<std::optional<std::vector<int>>> inputs;
    std::vector<int> stack;
    std::vector<uint64_t> seen;
    uint64_t walk = 0;
};

void PasteParam(QuaI& scene, Phase& p, int row, const XMLNode* e) {
    long long type = 0, pno = 0;
    if (!GetInt(e, "type", type) || !GetInt(e, "pno", pno)) return;
    if (pno < 0 || pno > kMaxParam || !TypeFits(p, int(pno), int(type))) {
        SolverLogPrintf(scene, "Phase paste: parameter %lld of type %lld skipped", pno, type);
        return;
    }
    const int i = int(pno), attr = phaseattr::kParam0 + i;
    long long iv = 0;
    double dv = 0.0;
    switch (type) {
    case DT_INT:
        if (GetInt(e, "ival", iv)) p.SetParamInt(i, int(iv));
        break;
    case DT_DBL:
        if (GetReal(e, "dval", dv)) p.SetParamDouble(i, dv);
        break;
    case DT_STR:
        if (const char* text = Attr(e, "sval")) p.SetParamString(i, text);
        break;
    case DT_RUID:
        if (GetInt(e, "idval", iv)) scene.SetL(int64_t(iv), kPh, row, attr);
        break;
    case DT_LIS: {
        // The copied keys replace whatever the kind started with.
        const GenKey none{};
        scene.NewListHdr(DT_GENKEY, &none, int(sizeof none), kPh, row, attr);
        for (int k = 0; k < e->ChildCount(); ++k) {
            const XMLNode* key = e->Child(k);
            long long kno = 0, frame = 0, keyt = 0;
            double value = 0.0;
            if (key->tag.CompareC("Key") != 0 || !GetInt(key, "kno", kno) || !GetInt(key, "frame", frame) ||
                !GetReal(key, "value", value))
                continue;
            const int count = scene.Count(kPh, row, attr);
            if (kno != count) {
                SolverLogPrintf(scene, "Phase paste: key %lld of parameter %d out of order, skipped", kno, i);
                continue;
            }
            GetInt(key, "keyt", keyt);
            const GenKey g{{value, 0.0, 0.0}, int32_t(frame), int32_t(keyt)};
            scene.SetValue(DT_GENKEY, &g, int(sizeof g), kPh, row, attr, count);
        }
        break;
    }
    default: break;
    }
}

// The nodes' names as a paste finds and gives them, read once: the numbered name of the next
// new node and whether a name is in use (ignoring ASCII case). The paste only appends nodes and
// tells each name it gives.
class PasteNames {
public:
    // more: how many nodes the paste may add at most.
    PasteNames(QuaI& scene, int more) {
        const int n = scene.Count(kPh);
        taken.reserve(size_t(n) + size_t(std::max(more, 0)));
        StrBuf s;
        for (int r = 0; r < n; ++r) {
            GetPhaseName(scene, r, s);
            Add(s.CStr());
            Numbered(s.CStr());
        }
    }
    // "Phase" and one more than the number of the last node named so, as the scene numbers.
    void Next(StrBuf& out) const {
        out.AssignC(kPrefix);
        out.AppendInt(last + 1);
    }
    bool Taken(const char* name) const { return taken.count(Fold(name)) != 0; }
    void Add(const char* name) { taken.insert(Fold(name)); }
    // The newest node's final name.
    void Numbered(const char* name) {
        const size_t pl = std::strlen(kPrefix);
        if (std::strlen(name) > pl && std::strncmp(name, kPrefix, pl) == 0) last = std::atoi(name + pl);
    }

private:
    static constexpr const char* kPrefix = "Phase";
    static std::string Fold(const char* name) {
        std::string f(name);
        for (char& c : f) c = AsciiLower(c);
        return f;
    }
    int last = 0;
    std::unordered_set<std::string> taken;
};

// The rows made so far, by their place in the file (-1 for a phase that made none), with ids.
struct PastedRows {
    std::vector<int> rows;
    std::vector<int64_t> ids;
};

void PastePhase(QuaI& scene, const XMLNode* e, const double* origin, PastedRows& pasted, PasteNames& names) {
    long long kind = 0;
    if (!GetInt(e, "kind", kind)) return;
    // The node starts with its copied name when no node has it yet, else with the next
    // numbered name, and with its copied look.
    StrBuf given;
    names.Next(given);
    PhaseNodeLook look;
    look.name = given.CStr();
    const char* copied = Attr(e, "name");
    if (copied && !names.Taken(copied) && !EqualNoCase(copied, given.CStr())) look.name = copied;
    if (const char* note = Attr(e, "note")) look.note = note;
    double d = 0.0;
    look.pos[0] = origin[0], look.pos[1] = origin[1];
    if (GetReal(e, "px", d)) look.pos[0] += d;
    if (GetReal(e, "py", d)) look.pos[1] += d;
    if (GetReal(e, "sx", d)) look.size[0] = d;
    if (GetReal(e, "sy", d)) look.size[1] = d;
    long long v = 0;
    if (GetInt(e, "color", v)) look.color = int(v);
    std::unique_ptr<Phase> p;
    const int row = kind > 0 && kind < PhaseKindLimit() ? NewPhaseNode(scene, int(kind), look, &p) : -1;
    if (row < 0) {
        pasted.rows.push_back(-1);
        pasted.ids.push_back(0);
        return;
    }
    names.Add(look.name);
    names.Numbered(look.name);
    SetPhaseSelected(scene, row, true);
    pasted.rows.push_back(row);
    pasted.ids.push_back(GetPhaseId(scene, row));
    if (GetInt(e, "isRoot", v) && v != 0 && GetRootPhase(scene) < 0) SetRootPhase(scene, row);
    for (int c = 0; c < e->ChildCount(); ++c) {
        const XMLNode* child = e->Child(c);
        if (child->tag.CompareC("Param") == 0) PasteParam(scene, *p, row, child);
        if (child->tag.CompareC("TrkSelection") != 0) continue;
        for (int k = 0; k < child->ChildCount(); ++k) {
            const XMLNode* sel = child->Child(k);
            int t = -1;
            if (sel->tag.CompareC("Selected") == 0 && GetInt(sel, "idval", v) &&
                scene.Trackers().FindByUid(t, int64_t(v)) && t >= 0)
                p->TrackerSetPut(t, true);
        }
    }
}

void PasteConnections(QuaI& scene, const XMLNode* e, const PastedRows& pasted) {
    const std::vector<int64_t>& ids = pasted.ids;
    const long long n = (long long)ids.size();
    struct Link {
        int row;
        long long input;
        int64_t id;
        int from;
    };
    std::vector<Link> links;
    std::vector<std::pair<int, int>> edges;
    for (int c = 0; c < e->ChildCount(); ++c) {
        const XMLNode* con = e->Child(c);
        long long iphase = 0, input = 0, source = 0;
        if (con->tag.CompareC("Connect") != 0 || !GetInt(con, "iphase", iphase) || !GetInt(con, "input", input) ||
            !GetInt(con, "source", source))
            continue;
        // The paste only appends, so every pasted node is still on the row it was made on.
        const int row = iphase >= 0 && iphase < n ? pasted.rows[size_t(iphase)] : -1;
        if (row < 0 || source >= n || input < 0) continue;
        const int64_t id = source < 0 ? 0 : ids[size_t(source)];
        const int from = id ? pasted.rows[size_t(source)] : -1;
        links.push_back({row, input, id, from});
        if (from >= 0) edges.emplace_back(row, from);
    }
    InputGraph graph(scene);
    // A clipboard copied from a graph without loops is connected without a walk per connection.
    const bool mayLoop = graph.LoopWith(edges);
    for (const Link& l : links) {
        const long long limit = std::max<long long>(GetPhaseInputCount(scene, l.row), kMinInputs);
        if (l.input >= limit) {
            SolverLogPrintf(scene, "Phase paste: input %lld of a pasted phase skipped", l.input);
            continue;
        }
        if (mayLoop && l.from >= 0 && graph.Reaches(l.from, l.row)) {
            SolverLogPrintf(scene, "Phase paste: a connection that would close a loop is left out");
            graph.Connect(l.row, int(l.input), 0);
            continue;
        }
        graph.Connect(l.row, int(l.input), l.id);
    }
}

}  // namespace

namespace {

// The clipboard document of the current phase selection.
std::string ClipText(QuaI& scene) {
    ClipWriter w;
    w.Open("PhaseClipboard");
    const int n = SelectedPhaseCount(scene);
    std::vector<int> rows;
    double centre[2] = {0.0, 0.0};
    for (int k = 0; k < n; ++k) {
        rows.push_back(SelectedPhase(scene, k));
        double pos[2];
        GetPhasePos(scene, rows.back(), pos);
        centre[0] += pos[0], centre[1] += pos[1];
    }
    for (double& c : centre) c = n > 0 ? std::nearbyint(c / n / 0.05) * 0.05 : 0.0;
    // The nodes' own titles and parameters are all that is written: no phase needs its inputs.
    StrBuf s;
    for (int k = 0; k < n; ++k) {
        const int row = rows[size_t(k)];
        std::unique_ptr<Phase> p = MakeOwnNodePhase(scene, row);
        w.Open("Phase");
        w.Int("phno", k);
        w.Int("kind", GetPhaseKind(scene, row));
        if (p) p->GetKindName(s);
        w.Attr("kname", p ? s.CStr() : "");
        GetPhaseName(scene, row, s);
        w.Attr("name", s.CStr());
        GetPhaseNote(scene, row, s);
        w.Attr("note", s.CStr());
        w.Int("isRoot", IsRootPhase(scene, row) ? 1 : 0);
        double pos[2], size[2];
        GetPhasePos(scene, row, pos);
        GetPhaseSize(scene, row, size);
        w.Dbl("px", pos[0] - centre[0]);
        w.Dbl("py", pos[1] - centre[1]);
        w.Dbl("sx", size[0]);
        w.Dbl("sy", size[1]);
        w.Int("color", GetPhaseColor(scene, row));
        if (!p) {
            w.Close();
            continue;
        }
        for (int i = 0; i < p->ParamCount(); ++i) {
            const int attr = phaseattr::kParam0 + i;
            const int type = scene.GetTypeAt(kPh, row, attr);
            w.Open("Param");
            w.Int("pno", i);
            w.Int("type", type);
            p->GetParamName(i, s, 0);
            w.Attr("name", s.CStr());
            if (type == DT_INT) w.Int("ival", p->GetParamInt(i));
            if (type == DT_DBL) w.Dbl("dval", p->GetParamDouble(i));
            if (type == DT_STR) p->GetParamString(i, s), w.Attr("sval", s.CStr());
            if (type == DT_RUID) w.Int("idval", scene.GetL(kPh, row, attr));
            if (type == DT_LIS) {
                for (int k2 = 0, keys = scene.Count(kPh, row, attr); k2 < keys; ++k2) {
                    GenKey g{};
                    scene.GetRaw(&g, int(sizeof g), kPh, row, attr, k2);
                    w.Open("Key");
                    w.Int("kno", k2);
                    w.Int("frame", g.frame);
                    w.Dbl("value", g.value[0]);
                    w.Int("keyt", g.type);
                    w.Close();
                }
            }
            w.Close();
        }
        if (p->TrackerSetCount() > 0) {
            w.Open("TrkSelection");
            for (int k2 = 0; k2 < p->TrackerSetCount(); ++k2) {
                int t = -1;
                if (p->TrackerSetItem(t, k2) < 0) continue;
                w.Open("Selected");
                p->GetTrackerName(t, s);
                w.Attr("name", s.CStr());
                w.Int("idval", scene.Trackers().GetUid(t));
                w.Close();
            }
            w.Close();
        }
        w.Close();
    }
    // The nodes' places in the file by row; a row listed twice answers its last place.
    std::vector<std::pair<int, int>> place;
    for (int k = 0; k < n; ++k) place.emplace_back(rows[size_t(k)], k);
    std::sort(place.begin(), place.end());
    w.Open("Connections");
    for (int k = 0; k < n; ++k) {
        const int row = rows[size_t(k)];
        for (int j = 0; j < GetPhaseInputCount(scene, row); ++j) {
            const int src = GetPhaseInputNode(scene, row, j);
            const auto it = std::upper_bound(place.begin(), place.end(), std::pair<int, int>(src, n));
            const bool found = src >= 0 && it != place.begin() && std::prev(it)->first == src;
            w.Open("Connect");
            w.Int("iphase", k);
            w.Int("input", j);
            w.Int("source", found ? std::prev(it)->second : -1);
            w.Close();
        }
    }
    w.Close();
    w.Close();
    return std::move(w.Text());
}

}  // namespace

bool PhaseClipCopy(QuaI& scene, const char* path) { return WriteFileAtomic(path, ClipText(scene)); }

bool PhaseClipPaste(QuaI& scene, const char* path, const double* origin) {
    Tree root(new XMLNode());
    if (root.node->ReadFile(path) != 1 || root.node->tag.CompareC("PhaseClipboard") != 0) return false;
    ClearPhaseSelection(scene);
    PastedRows pasted;
    PasteNames names(scene, root.node->ChildCount());
    for (int c = 0; c < root.node->ChildCount(); ++c) {
        const XMLNode* e = root.node->Child(c);
        if (e->tag.CompareC("Phase") == 0) PastePhase(scene, e, origin, pasted, names);
        if (e->tag.CompareC("Connections") == 0) PasteConnections(scene, e, pasted);
    }
    return true;
}

std::optional<std::string> ReadClipFile(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return std::nullopt;
    std::string text;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    bool ok = length >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        text.resize(size_t(length));
        ok = std::fread(text.data(), 1, text.size(), f) == text.size() && !std::ferror(f);
    }
    std::fclose(f);
    if (!ok) return std::nullopt;
    return text;
}

bool WriteClipFile(const char* path, const std::string& text) {
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

std::optional<std::string> CopyPhasesToClipboard(QuaI& scene) {
    std::string text = ClipText(scene);
    if (!WriteFileAtomic(ClipPath().c_str(), text)) return std::nullopt;
    return text;
}

bool PastePhasesFromClipboard(QuaI& scene, const double* origin) {
    const char* text = haveTestText ? (testText ? testText->c_str() : nullptr) : GetClipboardText();
    if (!text) return false;
    const std::string path = ClipPath();
    return WriteClipFile(path.c_str(), text) && PhaseClipPaste(scene, path.c_str(), origin);
}

void SetClipboardTextForTesting(const char* text) {
    haveTestText = text != nullptr;
    testText = text ? std::optional<std::string>(text) : std::nullopt;
}
