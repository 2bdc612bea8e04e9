/*
 * Hands a request to the installed chooser, or else reports through the effect that none can be
 * shown.
 */
#include "plugin/scenechooser.h"

#include <mutex>

#include "openfx/support/ofxsImageEffect.h"

namespace {

std::mutex gChooserLock;
SceneChooser gChooser;

}  // namespace

void SetSceneChooserForTesting(SceneChooser chooser) {
    std::lock_guard<std::mutex> hold(gChooserLock);
    gChooser = std::move(chooser);
}

std::optional<std::string> ChooseSceneFile(OFX::ImageEffect& effect, const FileChooserRequest& request) {
    SceneChooser chooser;
    {
        // Copied under the lock but called after its release, so a chooser may itself call
        // SetSceneChooserForTesting without deadlock.
        std::lock_guard<std::mutex> hold(gChooserLock);
        chooser = gChooser;
    }
    if (chooser) return chooser(request);
    effect.sendMessage(OFX::MessageTypeEnum::Error, "",
                       "The file chooser could not be shown. Type the path in instead.");
    return std::nullopt;
}
