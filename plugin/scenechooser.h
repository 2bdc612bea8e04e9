#pragma once
// The scene file chooser behind the effect's "Browse..." button. A render node has no file
// dialog: the chooser tells the user to type the path and returns nothing, unless a test has
// put a chooser of its own in place.

#include <functional>
#include <optional>
#include <string>

namespace OFX {
class ImageEffect;
}

struct FileChooserRequest {
    std::string title;
    std::string filterLabel;
    std::string extension;  // without the dot
    std::string startPath;  // its folder is where the choice starts; may be empty
};

// The chosen file's path, or nothing (cancelled, or no chooser could be shown, which is
// reported to the user through the effect).
std::optional<std::string> ChooseSceneFile(OFX::ImageEffect& effect, const FileChooserRequest& request);

// A chooser in place of the system's (null: the system's again).
using SceneChooser = std::function<std::optional<std::string>(const FileChooserRequest&)>;
void SetSceneChooserForTesting(SceneChooser chooser);
