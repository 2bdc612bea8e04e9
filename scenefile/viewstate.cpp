/*
 * Copies the application's current view, tool and creation settings into a window-state entry,
 * each under a fixed text name. The window placement goes first and decides whether anything else
 * is written. After the plain settings come two scratch passes that share one running number, then
 * the tool settings, and last a second entry for the assistant window. The names are the keys of
 * the stored data, so they must stay as they are even where the member is called something else.
 */
#include "scenefile/viewstate.h"

#include "scene/quai.h"

namespace {
// Passed to Bind together with the window's title to find the assistant's entry.
constexpr int kAssistantMenuId = 40526;
}

void StoreViewState(QuaI& app, WindowStateRef& v, WindowStateRef& assistant) {
    // A failure here ends the whole function, so the assistant's entry is not touched either.
    if (!v.SavePlacement("Viewport Setting")) return;
    v.SetInt("float_panel", app.manyFloatingWindows);
    v.SetDouble("pbrate", app.playbackRate);
    v.SetInt("pingpong", app.pingPong);
    v.SetInt("view_flags", app.optionFlags);
    v.SetInt("taffy_flags", app.taffyFlags);
    v.SetInt("burnin_when", app.burnTargets);
    v.SetInt("burnin_mode", app.burnContent);
    v.SetInt("panToFollow", app.panToFollow);
    v.SetInt("tool_type", app.toolType);
    v.SetInt("tool_cosys", app.toolCoordSystem);
    v.SetInt("sort_alpha", app.sortAlphabetically);
    v.SetInt("only_selected", app.onlySelected);
    v.SetString("current_view_name", app.currentViewName.CStr());
    // This build opens no control-panel windows and no time bar.
    v.SetInt("no_panel", 1);
    v.SetInt("has_time", 0);
    v.SetInt("create_trk_mode", app.createTrackerMode);
    v.SetInt("create_ckl_mode", app.createChecklineMode);
    v.SetInt("create_msh_mode", app.createMeshMode);
    v.SetInt("create_type", app.createType);
    v.SetInt("should_lock", app.shouldLock);
    v.SetInt("delete_trk_mode", app.deleteTrackerMode);
    v.SetInt("affect_whole", app.affectWhole);
    v.SetInt("whole_affects_meshes", app.wholeAffectsMeshes);
    v.SetInt("peel_mode", app.peelMode);
    v.SetInt("stop_on_autokey", app.stopOnAutokey);
    v.SetInt("preroll", app.preroll);
    v.SetInt("enable_zwt_calc", app.zeroWeightedCalc);
    v.SetInt("search_from_solved", app.searchFromSolved);
    // One array feeds two keys: index 0 is the roto setting and index 1 the flex setting, so
    // swapping them would exchange the two.
    v.SetInt("key_all_roto", app.keyAllSplinePoints[0]);
    v.SetInt("key_all_flex", app.keyAllSplinePoints[1]);
    // Written with the 64-bit setter, like the two selected ids further down; SetInt could cut off
    // the upper half.
    v.SetInt64("safe_mask", app.safeMask);
    v.SetInt("rectangular_lasso", app.rectangularLasso);
    v.SetInt("lasso_meshes", app.lassoMeshes);
    v.SetInt("zdrop_lock", app.zDropLock);
    v.SetInt("group_by_color", app.groupByColour);
    v.SetInt("show_path", app.pathDisplay);
    v.SetInt("show_seed_keys", app.showSeedKeys);
    v.SetInt("show_obj_color_path", app.objectColourPaths);
    v.SetInt("edit_pivots", app.editPivots);
    v.SetInt("edit_offsets", app.editOffsets);
    v.SetInt("lock_children", app.lockChildren);
    v.SetInt("adjust_rig", app.adjustRig);
    v.SetInt("tbar_bkg", app.timeBarBackground);
    v.SetInt("autogen_mode", app.keyAutogenerate);
    v.SetInt("autosmooth", app.autoSmooth);
    v.SetXform("custom_grid", app.customGrid);
    v.SetInt("local_handles", app.localHandles);
    v.SetInt("path_handles", app.pathHandles);
    v.SetInt("torvane_mode", app.torvaneMode);
    v.SetInt("show_viewport_spacing", app.viewportSpacing);
    v.SetInt64("exportSelectedID", app.exportSelectedId);
    v.SetInt64("constraintSelectedID", app.constraintSelectedId);
    v.SetDouble("rotationSnapDegrees", app.rotationSnap);
    v.SetInt("click_centered_rotation", app.clickCenteredRotation);
    v.SetInt("positionSnappingMode", app.positionSnappingMode);
    v.SetInt("grid_handles", app.gridHandles);
    // Tags "Gc??" first, then "hvxp", numbered on from one pass to the next.
    const int next = v.SaveScratch(app, 0x47630000, int32_t(0xFFFF0000u), 0);
    // The mask -1 has all 32 bits set, so the full tag counts, while 0xFFFF0000 above leaves the
    // lower two bytes open. Starting from next keeps the entries of the first pass from being
    // numbered over.
    v.SaveScratch(app, 0x68767870, -1, next);
    QuaI::StoreToolSettings(v);
    // When Bind finds no entry, the assistant's state is simply not written.
    if (assistant.Bind("save vennora", kAssistantMenuId)) {
        assistant.SetFloating(0);
        assistant.SetInt("windowstate", -1);
    }
}
