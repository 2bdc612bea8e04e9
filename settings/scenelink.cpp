/*
 * Hands over one scene link by pointer, uncopied, with release and acquire ordering its contents.
 */
#include "settings/scenelink.h"

#include <atomic>

namespace {

constinit std::atomic<const SceneLink*> g_link{nullptr};

}  // namespace

const SceneLink* GetSceneLink() { return g_link.load(std::memory_order_acquire); }

void SetSceneLink(const SceneLink* link) { g_link.store(link, std::memory_order_release); }
