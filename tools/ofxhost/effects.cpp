// The image-effect suite: effect and clip handles, clip definition, images handed to the
// plug-in, abort polling and image memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tools/ofxhost/hoststate.h"

namespace ofxhost::detail {

// Answers the calls a plug-in makes through the image-effect function table. The entry points find
// the host through gHost and look the raw handle up in its registry by address and kind before
// casting it, and misuse is recorded through Refuse, which also yields the status to return.
// Objects are registered when built and unregistered before they are deleted, which is how a stale
// handle is told from a live one. ClipGetImage ties an image to the action frame that fetched it;
// ClipReleaseImage takes it off that frame, and CallAction releases whatever is still listed when
// the action returns.
OfxRectD ClipObj::Rod() const {
    // Callers hold the clip's mutex, because rod, rodSet and image are read here without locking.
    // A region set by hand wins over one derived from the image or the project.
    if (rodSet) return rod;
    double par = 1.0;
    {
        // The clip's property lock ends with this block, so it is not held while the owner's
        // property lock is taken further down.
        std::lock_guard lock(props.mutex);
        if (const Prop* p = props.Find(kOfxImagePropPixelAspectRatio)) par = p->doubles.at(0);
    }
    if (image) {
        // Pixel columns are scaled by the aspect ratio and rows are not: bounds of 0..720 by
        // 0..576 at a ratio of 2 give 0..1440 by 0..576.
        const OfxRectI& b = image->Bounds();
        return {b.x1 * par, double(b.y1), b.x2 * par, double(b.y2)};
    }
    PropSet& ep = owner->props;
    std::lock_guard lock(ep.mutex);
    const Prop* extent = ep.Find(kOfxImageEffectPropProjectExtent);
    // With no region, image or project extent to go by, the answer is an empty rectangle at the
    // origin.
    if (!extent) return {0, 0, 0, 0};
    return {0, 0, extent->doubles.at(0), extent->doubles.at(1)};
}

// Serves both the plug-in's own release and CallAction's clean-up. With byPlugin false the frame's
// list is left alone, because CallAction has already emptied it into a local vector.
void ReleaseImage(ImageObj* image, bool byPlugin) {
    HostState* host = gHost;
    if (byPlugin && image->frame) {
        std::lock_guard lock(image->frame->mutex);
        auto& list = image->frame->images;
        list.erase(std::remove(list.begin(), list.end(), image), list.end());
    }
    // The handle leaves the registry before the object is deleted, so a second release is refused
    // by the lookup instead of reaching freed memory.
    host->Unregister(&image->props);
    // The guard check has to come before the delete, which drops this object's share of the pixels
    // and the clip name used in the note.
    if (image->image && !image->image->GuardsIntact())
        host->Note(byPlugin ? "clipReleaseImage" : "image", "image", image->clip, kOfxStatFailed,
                   "the plug-in wrote outside the pixels of the image of clip " + image->clip);
    delete image;
}

namespace {

// A set without the connected property counts as not connected.
bool ClipConnected(ClipObj* c) {
    std::lock_guard lock(c->props.mutex);
    const Prop* p = c->props.Find(kOfxImageClipPropConnected);
    return p && p->ints.at(0) != 0;
}

// Null tells the caller that the fault is already recorded and it need only return the bad-handle
// status.
EffectObj* LiveEffect(HostState* host, const char* call, OfxImageEffectHandle h) {
    // The registry compares addresses without reading through them, so a garbage handle is never
    // dereferenced; the cast follows only a match of address and kind.
    if (h && host->Is(h, Kind::Effect)) return reinterpret_cast<EffectObj*>(h);
    host->Refuse(call, "effect", "", -1, kOfxStatErrBadHandle, "the handle is not a live effect");
    return nullptr;
}

// Clip descriptors fail here too: ClipDefine registers just their property set, while
// CreateInstance registers its clips under Kind::Clip.
ClipObj* LiveClip(HostState* host, const char* call, OfxImageClipHandle h) {
    if (h && host->Is(h, Kind::Clip)) return reinterpret_cast<ClipObj*>(h);
    host->Refuse(call, "clip", "", -1, kOfxStatErrBadHandle, "the handle is not a live clip instance");
    return nullptr;
}

std::string EffectKindText(const EffectObj* e) {
    switch (e->kind) {
    case EffectKind::Descriptor: return "effect descriptor";
    case EffectKind::ContextDescriptor: return "effect descriptor (" + e->context + ")";
    case EffectKind::Instance: return "effect instance";
    }
    return "effect";
}

extern "C" {

// The handle refers to a member of the effect, so it lasts as long as the effect, whose destructor
// unregisters it.
OfxStatus GetPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    EffectObj* e = LiveEffect(host, "getPropertySet", h);
    if (!e) return kOfxStatErrBadHandle;
    if (!props)
        return host->Refuse("getPropertySet", EffectKindText(e), "", -1, kOfxStatErrValue,
                            "the place for the handle is NULL");
    *props = e->props.Handle();
    return kOfxStatOK;
}

OfxStatus GetParamSet(OfxImageEffectHandle h, OfxParamSetHandle* paramSet) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    EffectObj* e = LiveEffect(host, "getParamSet", h);
    if (!e) return kOfxStatErrBadHandle;
    if (!paramSet)
        return host->Refuse("getParamSet", EffectKindText(e), "", -1, kOfxStatErrValue,
                            "the place for the handle is NULL");
    *paramSet = e->paramSet.Handle();
    return kOfxStatOK;
}

// The new clip belongs to the effect's clip list; the plug-in receives only its property set,
// through which it describes the clip.
OfxStatus ClipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* props) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    EffectObj* e = LiveEffect(host, "clipDefine", h);
    if (!e) return kOfxStatErrBadHandle;
    // Both tests are needed: the handle must be a context's descriptor, and the innermost action
    // on it in this thread must be describe in context.
    if (e->kind != EffectKind::ContextDescriptor || !InAction(e, {kOfxImageEffectActionDescribeInContext}))
        return host->Refuse("clipDefine", EffectKindText(e), name ? name : "", -1, kOfxStatErrUnsupported,
                            "clips may only be defined in describe in context");
    if (!name || !*name)
        return host->Refuse("clipDefine", EffectKindText(e), "", -1, kOfxStatErrValue, "the clip name is empty");
    // Held from the duplicate check to the push_back, so two threads cannot both add the same
    // name.
    std::lock_guard lock(e->mutex);
    if (e->FindClip(name))
        return host->Refuse("clipDefine", EffectKindText(e), name, -1, kOfxStatErrExists,
                            "a clip named " + std::string(name) + " exists already");
    auto clip = std::make_unique<ClipObj>();
    clip->owner = e;
    clip->name = name;
    clip->props.kind = "clip descriptor " + clip->name;
    BuildClipDescriptorProps(clip->props, name);
    host->Register(&clip->props, Kind::PropSet);
    // The caller may pass NULL if it doesn't want the properties. This must stay ahead of the move
    // below, which leaves clip empty.
    if (props) *props = clip->props.Handle();
    e->clips.push_back(std::move(clip));
    return kOfxStatOK;
}

OfxStatus ClipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    EffectObj* e = LiveEffect(host, "clipGetHandle", h);
    if (!e) return kOfxStatErrBadHandle;
    if (e->kind != EffectKind::Instance)
        return host->Refuse("clipGetHandle", EffectKindText(e), name ? name : "", -1, kOfxStatErrBadHandle,
                            "clip handles exist on effect instances only");
    // A NULL name is treated like an unknown one and gets the same refusal.
    ClipObj* c = name ? e->FindClip(name) : nullptr;
    if (!c)
        return host->Refuse("clipGetHandle", EffectKindText(e), name ? name : "", -1, kOfxStatErrUnknown,
                            "the instance has no clip " + std::string(name ? name : "(NULL)"));
    if (!clip)
        return host->Refuse("clipGetHandle", EffectKindText(e), name, -1, kOfxStatErrValue,
                            "the place for the handle is NULL");
    *clip = c->Handle();
    // The property set is an optional extra here, unlike the clip handle.
    if (props) *props = c->props.Handle();
    return kOfxStatOK;
}

OfxStatus ClipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle* props) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ClipObj* c = LiveClip(host, "clipGetPropertySet", h);
    if (!c) return kOfxStatErrBadHandle;
    if (!props)
        return host->Refuse("clipGetPropertySet", "clip instance " + c->name, c->name, -1, kOfxStatErrValue,
                            "the place for the handle is NULL");
    *props = c->props.Handle();
    return kOfxStatOK;
}

// Builds a fresh ImageObj for each successful fetch, so fetching twice gives two handles that each
// need a release. The region argument is ignored and the whole image is handed out.
OfxStatus ClipGetImage(OfxImageClipHandle h, OfxTime time, const OfxRectD* /*region*/, OfxPropertySetHandle* out) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ClipObj* c = LiveClip(host, "clipGetImage", h);
    if (!c) return kOfxStatErrBadHandle;
    const std::string kind = "clip instance " + c->name;
    if (!out)
        return host->Refuse("clipGetImage", kind, c->name, -1, kOfxStatErrValue, "the place for the handle is NULL");
    *out = nullptr;
    // The innermost action on this effect in the calling thread becomes the owner of the image and
    // supplies the render scale.
    ActionFrame* frame = CurrentFrameOf(c->owner);
    // Render may fetch whatever its reason. The two instance-changed actions may do so for a user
    // edit alone, so a change sent with kOfxChangeTime is refused.
    const bool allowed =
        frame && (frame->action == kOfxImageEffectActionRender ||
                  ((frame->action == kOfxActionInstanceChanged || frame->action == kOfxActionEndInstanceChanged) &&
                   frame->reason == kOfxChangeUserEdited));
    if (!allowed)
        return host->Refuse("clipGetImage", kind, c->name, -1, kOfxStatErrUnsupported,
                            "images may be fetched in render, and in instance changed for a user edit, only");
    std::shared_ptr<Image> image;
    {
        std::lock_guard lock(c->mutex);
        // Logged ahead of the availability check, so Clip::ImageRequests also shows times for
        // which no image was delivered.
        c->requests.push_back(time);
        // Sharing ownership keeps the pixels alive even if Clip::SetImage replaces the clip's
        // image while the plug-in still works on this one.
        image = c->image;
    }
    // An absent image or a disconnected clip is a normal answer, so no fault is recorded.
    if (!image || !ClipConnected(c)) return kOfxStatFailed;
    auto* obj = new ImageObj;
    obj->image = image;
    obj->clip = c->name;
    obj->frame = frame;
    obj->props.kind = "image of clip " + c->name;
    // This back pointer is how ClipReleaseImage tells an image's set from other property sets and
    // finds the object to delete.
    obj->props.image = obj;
    // Must run before the assignments below, which dereference the results of Find unchecked.
    BuildImageProps(obj->props);
    PropSet& s = obj->props;
    const OfxRectI& b = image->Bounds();
    const OfxRectI& r = image->regionOfDefinition;
    s.Find(kOfxImageEffectPropPixelDepth)->strings = {image->Depth()};
    s.Find(kOfxImageEffectPropComponents)->strings = {image->Components()};
    s.Find(kOfxImageEffectPropPreMultiplication)->strings = {image->premultiplication};
    s.Find(kOfxImageEffectPropRenderScale)->doubles = {frame->scale.x, frame->scale.y};
    s.Find(kOfxImagePropPixelAspectRatio)->doubles = {image->pixelAspectRatio};
    s.Find(kOfxImagePropData)->pointers = {image->Data()};
    s.Find(kOfxImagePropBounds)->ints = {b.x1, b.y1, b.x2, b.y2};
    s.Find(kOfxImagePropRegionOfDefinition)->ints = {r.x1, r.y1, r.x2, r.y2};
    s.Find(kOfxImagePropRowBytes)->ints = {int(image->RowBytes())};
    s.Find(kOfxImagePropField)->strings = {image->field};
    s.Find(kOfxImagePropUniqueIdentifier)->strings = {image->uniqueIdentifier};
    // Registered once it is filled in; until then no plug-in call can reach the set, so the writes
    // above need no lock.
    host->Register(&obj->props, Kind::PropSet);
    {
        std::lock_guard lock(frame->mutex);
        frame->images.push_back(obj);
    }
    *out = obj->props.Handle();
    return kOfxStatOK;
}

OfxStatus ClipReleaseImage(OfxPropertySetHandle h) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    // The order matters: the image member may be read only after the registry has confirmed that
    // the address is a live property set.
    if (!h || !host->Is(h, Kind::PropSet) || !reinterpret_cast<PropSet*>(h)->image)
        return host->Refuse("clipReleaseImage", "image", "", -1, kOfxStatErrBadHandle,
                            "the handle is not an image the host handed out, or it was released already");
    ReleaseImage(reinterpret_cast<PropSet*>(h)->image, true);
    return kOfxStatOK;
}

// The time is ignored, so the region is the same at each frame.
OfxStatus ClipGetRegionOfDefinition(OfxImageClipHandle h, OfxTime /*time*/, OfxRectD* bounds) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ClipObj* c = LiveClip(host, "clipGetRegionOfDefinition", h);
    if (!c) return kOfxStatErrBadHandle;
    if (!bounds)
        return host->Refuse("clipGetRegionOfDefinition", "clip instance " + c->name, c->name, -1, kOfxStatErrValue,
                            "the place for the region is NULL");
    if (!ClipConnected(c)) return kOfxStatFailed;
    // The clip's lock is taken before the property lock inside Rod, the same order as in
    // Clip::SetImage.
    std::lock_guard lock(c->mutex);
    *bounds = c->Rod();
    return kOfxStatOK;
}

// A call with a bad handle records a fault, answers 0 and is not counted as a poll.
int Abort(OfxImageEffectHandle h) {
    HostState* host = gHost;
    if (!host) return 0;
    if (!LiveEffect(host, "abort", h)) return 0;
    long polls = ++host->abortPolls;
    long after = host->abortAfter;
    // With a limit of 3, polls 1 to 3 answer 0 and the fourth answers 1; with 0 the first poll
    // already aborts, and a negative limit turns aborting off.
    return after >= 0 && polls > after ? 1 : 0;
}

OfxStatus ImageMemoryAlloc(OfxImageEffectHandle h, size_t nBytes, OfxImageMemoryHandle* memory) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    if (!memory)
        return host->Refuse("imageMemoryAlloc", "image memory", "", -1, kOfxStatErrValue,
                            "the place for the handle is NULL");
    *memory = nullptr;
    // A NULL effect is accepted and gives memory tied to no effect; any other handle must be live.
    if (h && !LiveEffect(host, "imageMemoryAlloc", h)) return kOfxStatErrBadHandle;
    auto* m = new (std::nothrow) ImageMemory;
    if (!m) return kOfxStatErrMemory;
    try {
        // The 16 spare bytes leave room for ImageMemoryLock to move the start forward by up to 15
        // bytes and still offer nBytes.
        m->bytes.resize(nBytes + 16);
    } catch (const std::bad_alloc&) {
        // Nothing else owns the block yet, since it is registered only after its buffer exists.
        delete m;
        return kOfxStatErrMemory;
    }
    // Blocks the plug-in does not free stay in the registry, where the Host destructor finds and
    // deletes them.
    host->Register(m, Kind::ImageMemory);
    *memory = reinterpret_cast<OfxImageMemoryHandle>(m);
    return kOfxStatOK;
}

ImageMemory* LiveMemory(HostState* host, const char* call, OfxImageMemoryHandle h) {
    if (h && host->Is(h, Kind::ImageMemory)) return reinterpret_cast<ImageMemory*>(h);
    host->Refuse(call, "image memory", "", -1, kOfxStatErrBadHandle, "the handle is not live image memory");
    return nullptr;
}

OfxStatus ImageMemoryFree(OfxImageMemoryHandle h) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ImageMemory* m = LiveMemory(host, "imageMemoryFree", h);
    if (!m) return kOfxStatErrBadHandle;
    host->Unregister(m);
    delete m;
    return kOfxStatOK;
}

OfxStatus ImageMemoryLock(OfxImageMemoryHandle h, void** ptr) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    // Cleared before the handle is checked, so a refused lock leaves the caller with NULL.
    if (ptr) *ptr = nullptr;
    ImageMemory* m = LiveMemory(host, "imageMemoryLock", h);
    if (!m) return kOfxStatErrBadHandle;
    if (!ptr)
        return host->Refuse("imageMemoryLock", "image memory", "", -1, kOfxStatErrValue,
                            "the place for the address is NULL");
    std::lock_guard lock(m->m);
    // Locks are counted, so each one needs its own unlock.
    ++m->locks;
    // The address is rounded up to a multiple of 16: a buffer at 1000 gives 1015 with the low four
    // bits cleared, which is 1008. The buffer is not resized after allocation, so repeated locks
    // return the same address.
    uintptr_t a = reinterpret_cast<uintptr_t>(m->bytes.data());
    *ptr = reinterpret_cast<void*>((a + 15) & ~uintptr_t(15));
    return kOfxStatOK;
}

OfxStatus ImageMemoryUnlock(OfxImageMemoryHandle h) {
    HostState* host = gHost;
    if (!host) return kOfxStatErrBadHandle;
    ImageMemory* m = LiveMemory(host, "imageMemoryUnlock", h);
    if (!m) return kOfxStatErrBadHandle;
    std::unique_lock lock(m->m);
    if (m->locks == 0) {
        // The block's lock is dropped first, so that it is not held while Refuse takes the record
        // lock.
        lock.unlock();
        return host->Refuse("imageMemoryUnlock", "image memory", "", -1, kOfxStatErrBadHandle,
                            "the memory is not locked");
    }
    --m->locks;
    return kOfxStatOK;
}

}  // extern "C"

// The entries are matched to the suite's members by position, so their order has to follow the
// declaration of OfxImageEffectSuiteV1.
const OfxImageEffectSuiteV1 kImageEffectSuite = {
    GetPropertySet,
    GetParamSet,
    ClipDefine,
    ClipGetHandle,
    ClipGetPropertySet,
    ClipGetImage,
    ClipReleaseImage,
    ClipGetRegionOfDefinition,
    Abort,
    ImageMemoryAlloc,
    ImageMemoryFree,
    ImageMemoryLock,
    ImageMemoryUnlock,
};

}  // namespace

// The table has static storage, so the pointer a plug-in keeps stays valid between actions.
const OfxImageEffectSuiteV1* ImageEffectSuite() { return &kImageEffectSuite; }

}  // namespace ofxhost::detail
