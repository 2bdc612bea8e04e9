/*
 * Turns a colour index into something to draw with: a packed integer, three floats, a pen or a
 * brush. Current colours come from the preferences through UIColor, while the constant catalogue
 * supplies names and defaults and is searched by index. Two file-wide arrays hold derived values.
 * The pen and brush cache compares its stored colour on each request and so follows a changed
 * preference by itself; the float table does not, and stays as it was until BuildUIColorFloats or
 * UIColorRefresh runs. Handles belong to the cache, which deletes them when colour or width
 * changes, on a refresh, or in UIColorFreeAll.
 */
#include "settings/uicolor.h"

#include <algorithm>

#include "settings/prefs.h"

namespace {

// {colour index, 0, name, default 0xBBGGRR}. Indices 52, 54, 72, 96, 100, 110, 120, 195-198,
// 203, 206, 262, 269-273, 285, 324, 338, 347, 348, 350-353, 388 and 389 have no row.
constexpr UIColorDef kCatalog[] = {
    {0, 0, "Button checked middle", 0x905050},
    {1, 0, "Button - Mode", 0x406080},
    {2, 0, "3DVu Background", 0x404040},
    {3, 0, "3DVu Grid Lines", 0x505050},
    {4, 0, "3DVu Major Grid Lines", 0x707070},
    {5, 0, "3DVu 3-D Axes", 0xFFFFFF},
    {6, 0, "Viewport Labels", 0xE0E0E0},
    {7, 0, "Persp Camera/Object Paths", 0x00C0FF},
    {8, 0, "Persp Keys on Path", 0x00FFFF},
    {9, 0, "CamVu Selected Trackers", 0x0000C8},
    {10, 0, "CamVu Trackers", 0x00C000},
    {11, 0, "CamVu Dead Trackers", 0x606060},
    {12, 0, "3DVu Selected Trackers", 0x0000FF},
    {13, 0, "3DVu Trackers", 0x00C000},
    {14, 0, "3DVu Other Trackers", 0x008000},
    {15, 0, "3DVu Seeds", 0xFF8000},
    {16, 0, "3DVu Extra Points", 0xC0C0C0},
    {17, 0, "3DVu Selected Cam/Obj", 0x0000FF},
    {18, 0, "3DVu Object", 0x00C0C0},
    {19, 0, "3DVu Right Stereo Camera", 0xFF8080},
    {20, 0, "3DVu Pivot Point", 0xFF00FF},
    {21, 0, "Selected Mesh", 0x4040FF},
    {22, 0, "CamVu 3-D Seed", 0xFF8000},
    {23, 0, "CamVu Selected 3-D Seed", 0x0000FF},
    {24, 0, "CamVu Other Trackers", 0x008000},
    {25, 0, "CamVu 3-D Position", 0x00FFFF},
    {26, 0, "CamVu 3-D Pos, selected", 0x0080FF},
    {27, 0, "CamVu 3-D Pos, Others", 0x008080},
    {28, 0, "Unused: Panel", 0x303030},
    {29, 0, "Timebar OK", 0xFF8000},
    {30, 0, "Timebar Bad", 0x0000A0},
    {31, 0, "Timebar Jumped", 0x00C0FF},
    {32, 0, "Tracker at Edge", 0x00FFFF},
    {33, 0, "Timebar Enabled", 0x606060},
    {34, 0, "3DVu Camera Mesh Color", 0xA0A0A0},
    {35, 0, "3DVu Object Mesh Color", 0x80C0C0},
    {36, 0, "Lifetimes, OK", 0x00A000},
    {37, 0, "Lifetimes, at edge", 0x00C0C0},
    {38, 0, "Lifetimes, bad", 0x0000C0},
    {39, 0, "Lifetimes, current time", 0xFFFFFF},
    {40, 0, "Lifetimes, keys", 0x00FFFF},
    {41, 0, "CamVu Camera view background", 0x202020},
    {42, 0, "CamVu Checkline", 0xFFFF00},
    {43, 0, "CamVu Checkline endpoint", 0xFF00FF},
    {44, 0, "CamVu Ray", 0x80FFFF},
    {45, 0, "CamVu Selected Ray", 0x0000FF},
    {46, 0, "CamVu Positive Blip", 0x00FF00},
    {47, 0, "CamVu Negative Blip", 0x0000FF},
    {48, 0, "CamVu Future Blip Path", 0xFFFF00},
    {49, 0, "CamVu Prior Blip Path", 0xFF00FF},
    {50, 0, "Spline, current object", 0x00FFFF},
    {51, 0, "Spline, other object", 0x008080},
    {53, 0, "Spline point", 0xFFFFFF},
    {55, 0, "Graphs, scaling widget", 0x808080},
    {56, 0, "Graphs, scaling widget, dragging", 0x00FFFF},
    {57, 0, "Graphs, widget outline", 0xC0C0C0},
    {58, 0, "Graphs, hor axis", 0x808080},
    {59, 0, "Graphs, time", 0x00FFFF},
    {60, 0, "Timebar current time", 0x00FFFF},
    {61, 0, "Timebar tracker key", 0x00FF00},
    {62, 0, "Timebar object key", 0x0000FF},
    {63, 0, "Timebar substeps", 0x505050},
    {64, 0, "Timebar steps", 0x808080},
    {65, 0, "Timebar marker outline", 0x000000},
    {66, 0, "Timebar start marker", 0x00C000},
    {67, 0, "Timebar end marker", 0x0000C0},
    {68, 0, "Tracker window, overlay", 0x00FFFF},
    {69, 0, "Lifetimes panel, tracker done", 0x808080},
    {70, 0, "Lifetimes panel, tracker live", 0x00C000},
    {71, 0, "UI Disabled Text", 0xA0A0A0},
    {73, 0, "Tool tip background", 0xE1FFFF},
    {74, 0, "Button enabled text", 0xE8E8E8},
    {75, 0, "Button disabled text", 0x808080},
    {76, 0, "Tracker Coordinate Axis", 0x00FFFF},
    {77, 0, "Tracker linked target tracker", 0xFF00FF},
    {78, 0, "Flash On", 0x00FFFF},
    {79, 0, "Flash Off", 0x404040},
    {80, 0, "AxCtl Selected", 0x0000FF},
    {81, 0, "CamVu Bkd w/image disabled", 0x505050},
    {82, 0, "Motion Estimate", 0xFF00FF},
    {83, 0, "Timebar uncached frms", 0x404040},
    {84, 0, "Shadow color", 0x000000},
    {85, 0, "ImgPrep Region of interest", 0x00FFFF},
    {86, 0, "TTip Supervised tracker bkgd", 0xE1FFE1},
    {87, 0, "TTip Automatic tracker bkgd", 0xFFE1E1},
    {88, 0, "UI Background", 0x303030},
    {89, 0, "UI Text", 0xE8E8E8},
    {90, 0, "Bkgd- Curves", 0x202020},
    {91, 0, "Sides - Curves", 0x383838},
    {92, 0, "Lifetimes, Sides", 0x383838},
    {93, 0, "Listbox background", 0x404040},
    {94, 0, "Listbox text", 0xFFFFFF},
    {95, 0, "Viewport Gutters", 0x303030},
    {97, 0, "Edit text", 0xE8E8E8},
    {98, 0, "3DVu Trackers, not exported", 0x808080},
    {99, 0, "Upgrade ready", 0x00C000},
    {101, 0, "Upgrade bad", 0x0000C0},
    {102, 0, "Flex Curve", 0x00C0FF},
    {103, 0, "Flex Curve, selected", 0x0000FF},
    {104, 0, "Flex Curve, same flex", 0x0080FF},
    {105, 0, "Flex Curve point", 0xFFFFFF},
    {106, 0, "Flex Curve point, selected", 0x0000FF},
    {107, 0, "Flex 3-d curve", 0xFFC000},
    {108, 0, "Flex 3-d, selected ", 0x0000FF},
    {109, 0, "ImgPrep Point of Interest", 0xFF00FF},
    {111, 0, "TabCtl Selected Tab", 0x505050},
    {112, 0, "TabCtl Unsel Text", 0xA0A0A0},
    {113, 0, "TabCtl Sel Text", 0xFFFFFF},
    {114, 0, "CamVu ZWT Trackers", 0xFFFF00},
    {115, 0, "CamVu Auto Trackers", 0x00C0C0},
    {116, 0, "CamVu Lens Grid", 0x808000},
    {117, 0, "Lifetimes, Safe", 0x00C0FF},
    {118, 0, "Lifetime hidden trk.", 0x606060},
    {119, 0, "Lifetime shown trk.", 0xC0C0C0},
    {121, 0, "Torvane edit busy", 0x0000C0},
    {122, 0, "Lifetime hold rgn", 0x804040},
    {123, 0, "CHAN: TKCHAN_ENA", 0x808080},
    {124, 0, "CHAN: TKCHAN_UVEL", 0x0000FF},
    {125, 0, "CHAN: TKCHAN_VVEL", 0x00FF00},
    {126, 0, "CHAN: TKCHAN_FOM", 0x00FFFF},
    {127, 0, "CHAN: TKCHAN_UPOS", 0x4040FF},
    {128, 0, "CHAN: TKCHAN_VPOS", 0x40FF40},
    {129, 0, "CHAN: TKCHAN_ERR", 0xFF00FF},
    {130, 0, "CHAN: TKCHAN_X", 0x0000FF},
    {131, 0, "CHAN: TKCHAN_Y", 0x00FF00},
    {132, 0, "CHAN: TKCHAN_Z", 0xFF0000},
    {133, 0, "CHAN: OBJCHAN_SOLVED", 0x00FFFF},
    {134, 0, "CHAN: OBJCHAN_HOLD", 0x808080},
    {135, 0, "CHAN: SOBJCHAN_PX", 0x0000FF},
    {136, 0, "CHAN: SOBJCHAN_PY", 0x00FF00},
    {137, 0, "CHAN: SOBJCHAN_PZ", 0xFF4040},
    {138, 0, "CHAN: SOBJCHAN_PAN", 0x0080FF},
    {139, 0, "CHAN: SOBJCHAN_TILT", 0x80FF00},
    {140, 0, "CHAN: SOBJCHAN_ROLL", 0xFF8000},
    {141, 0, "CHAN: SOBJCHAN_FOV", 0x00FFFF},
    {142, 0, "CHAN: SOBJCHAN_PXl", 0x000080},
    {143, 0, "CHAN: SOBJCHAN_PYl", 0x008000},
    {144, 0, "CHAN: SOBJCHAN_PZl", 0x800000},
    {145, 0, "CHAN: SOBJCHAN_PANl", 0x004080},
    {146, 0, "CHAN: SOBJCHAN_TILTl", 0x408000},
    {147, 0, "CHAN: SOBJCHAN_ROLLl", 0x804000},
    {148, 0, "CHAN: SOBJCHAN_FOVl", 0x008080},
    {149, 0, "CHAN: SHOTCHAN_SKIP", 0x808080},
    {150, 0, "CHAN: SHOTLENS_FOV", 0x00FFFF},
    {151, 0, "CHAN: SHOTLENS_FLEN", 0x00C0FF},
    {152, 0, "CHAN: SHOTLENS_DISTORT", 0xFF00FF},
    {153, 0, "CHAN: SHOTLENS_SCALE", 0xFFFF00},
    {154, 0, "CHAN: SHOTCOLOR_COLOR", 0x00C0C0},
    {155, 0, "CHAN: SHOTCOLOR_HUE", 0xC000C0},
    {156, 0, "CHAN: SHOTCOLOR_HIGH", 0xFFFFFF},
    {157, 0, "CHAN: SHOTCOLOR_MID", 0xA0A0A0},
    {158, 0, "CHAN: SHOTCOLOR_LOW", 0x606060},
    {159, 0, "CHAN: SHOTCOLOR_GAMMA", 0x00C0FF},
    {160, 0, "CHAN: SHOTSTAB_DX", 0x0000FF},
    {161, 0, "CHAN: SHOTSTAB_DY", 0x00FF00},
    {162, 0, "CHAN: SHOTSTAB_DR", 0xFF8000},
    {163, 0, "CHAN: SHOTSTAB_DS", 0x00FFFF},
    {164, 0, "CHAN: SHOTRES_TRKU", 0x4040FF},
    {165, 0, "CHAN: SHOTRES_TRKV", 0x40FF40},
    {166, 0, "CHAN: SHOTRES_TRKR", 0xFF8040},
    {167, 0, "CHAN: SHOTRES_LE", 0x0080FF},
    {168, 0, "CHAN: SHOTRES_RE", 0x00FF80},
    {169, 0, "CHAN: SHOTRES_TE", 0xFF0080},
    {170, 0, "CHAN: SHOTRES_BE", 0x8000FF},
    {171, 0, "CHAN: SHOTROI_CX", 0x0000FF},
    {172, 0, "CHAN: SHOTROI_CY", 0x00FF00},
    {173, 0, "CHAN: SHOTROI_SX", 0x4080FF},
    {174, 0, "CHAN: SHOTROI_SY", 0x40FF80},
    {175, 0, "CHAN: SHOTROI_MARG", 0xFFFF00},
    {176, 0, "CHAN: ROTO_ENABLE", 0x808080},
    {177, 0, "CHAN: ROTOPT_U", 0x0000FF},
    {178, 0, "CHAN: ROTOPT_V", 0x00FF00},
    {179, 0, "GrphEd Selected Keys", 0x00FFFF},
    {180, 0, "GrphEd Sel. Key Outl", 0xFFFFFF},
    {181, 0, "GrphEd Sel. Key Bkgd", 0x404080},
    {182, 0, "CHAN: TKLIST NORM", 0x00FF00},
    {183, 0, "CHAN: TKLIST FAR", 0x0080FF},
    {184, 0, "GrphEd Track Bar Color", 0x606060},
    {185, 0, "GrphEd Track Composite Color", 0x808080},
    {186, 0, "GrphEd Track Rim Color", 0xA0A0A0},
    {187, 0, "GrphEd Hier. Sel. Name", 0x00FFFF},
    {188, 0, "GrphEd Hier. Unsel. Name", 0xC0C0C0},
    {189, 0, "GrphEd Hier. Name Highl", 0xFFFFFF},
    {190, 0, "GrphEd Terminator Bkg", 0x282828},
    {191, 0, "GrphEd Terminator Lines", 0x606060},
    {192, 0, "GrphEd Background", 0x303030},
    {193, 0, "GrphEd Time Scroll", 0x404040},
    {194, 0, "GrphEd Time Scr Text", 0xC0C0C0},
    {199, 0, "Flash Outline", 0xFFFFFF},
    {200, 0, "CamVu Safe Area", 0x808080},
    {201, 0, "Persp. Place Flag head", 0x00FFFF},
    {202, 0, "Persp. Place Flag tail", 0x0080FF},
    {204, 0, "Spinner Active", 0x806060},
    {205, 0, "Spinner Mark", 0x00FFFF},
    {207, 0, "Spinner Key", 0x00C0FF},
    {208, 0, "CHAN: SHOTLENS_CUBIC", 0xFF80FF},
    {209, 0, "CHAN: TKCHAN_WEI", 0xC0C000},
    {210, 0, "CHAN: SHOTCOLOR_EXPOSE", 0xFFFFC0},
    {211, 0, "Persp Anaglyph Background", 0x000000},
    {212, 0, "Persp, Opposite Sel", 0xFF8000},
    {213, 0, "Navigation Button", 0x606060},
    {214, 0, "CHAN: TKCHAN_UOFF", 0x4080FF},
    {215, 0, "CHAN: TKCHAN_VOFF", 0x80FF40},
    {216, 0, "CHAN: SOBJCHAN_DIST", 0xFF80C0},
    {217, 0, "CHAN: SOBJCHAN_DISTl", 0x804060},
    {218, 0, "Tandrel Background", 0x282828},
    {219, 0, "Tandrel Frame Background", 0x383838},
    {220, 0, "Tandrel Key Rim", 0x00FFFF},
    {221, 0, "Tandrel Jump Rim", 0x0000FF},
    {222, 0, "Tandrel Frame Rim", 0x808080},
    {223, 0, "Tandrel No Rim", 0x383838},
    {224, 0, "Tandrel overlay", 0x00FFFF},
    {225, 0, "Tandrel FOM curve", 0x00FF00},
    {226, 0, "Tandrel Err curve", 0x0000FF},
    {227, 0, "Tandrel Text", 0xE8E8E8},
    {228, 0, "Tandrel Scroll Bkg", 0x303030},
    {229, 0, "Tandrel Scroll Knob", 0x606060},
    {230, 0, "Tandrel Scroll Hilt", 0x808080},
    {231, 0, "CHAN: OBJCHAN_FFRQ", 0xC080FF},
    {232, 0, "CHAN: OBJCHAN_FSTR", 0xFFC080},
    {233, 0, "Button hover", 0x806060},
    {234, 0, "Button interior", 0x3A3A3A},
    {235, 0, "Button disabled box", 0x505050},
    {236, 0, "Button pushed", 0xA03030},
    {237, 0, "Persp Horizon Line", 0x00C0FF},
    {238, 0, "CamVu Radar Outline", 0x808080},
    {239, 0, "CamVu Negative Blip", 0x0000FF},
    {240, 0, "Phase selected rim", 0x00FFFF},
    {241, 0, "Phase unreachable bkg", 0x303060},
    {242, 0, "Phase un-run bkg", 0x404040},
    {243, 0, "Phase normal bkg", 0x505050},
    {244, 0, "Phase normal rim", 0x808080},
    {245, 0, "Phase selected txt", 0x00FFFF},
    {246, 0, "Phase root txt", 0xFFC080},
    {247, 0, "Phase unreachable txt", 0x8080C0},
    {248, 0, "Phase disabled txt", 0x808080},
    {249, 0, "Phase normal txt", 0xE8E8E8},
    {250, 0, "Phase connections", 0xC0C0C0},
    {251, 0, "Phase View Background", 0x303030},
    {252, 0, "Phase disabled X", 0x0000FF},
    {253, 0, "Phase pin", 0x00C0C0},
    {254, 0, "Phase unreachable pin", 0x606060},
    {255, 0, "Phase run tab", 0x00A000},
    {256, 0, "Phase un-run tab", 0x606060},
    {257, 0, "Button top", 0x5A5A5A},
    {258, 0, "Button bottom", 0x141414},
    {259, 0, "Button checked top", 0xC88080},
    {260, 0, "Button checked bottom", 0x3C2828},
    {261, 0, "Progress background", 0x202020},
    {263, 0, "Button drop shadow", 0x101010},
    {264, 0, "ComboDrop disab", 0x404040},
    {265, 0, "ComboDrop arrow", 0xE8E8E8},
    {266, 0, "ComboDrop Highl", 0x806060},
    {267, 0, "ComboDrop X-Hatch", 0x606060},
    {268, 0, "Scroller Knob", 0x606060},
    {274, 0, "Button monster pushed", 0xA03030},
    {275, 0, "Button monster hover", 0x806060},
    {276, 0, "Button monster interior", 0x4A4A4A},
    {277, 0, "Timebar cached frms", 0x008000},
    {278, 0, "Timebar off end", 0x202020},
    {279, 0, "Timebar text", 0xE8E8E8},
    {280, 0, "Timebar autostart mark", 0x00C000},
    {281, 0, "Timebar autoend mark", 0x0000C0},
    {282, 0, "Timebar baseline", 0x808080},
    {283, 0, "Button - default", 0xC08080},
    {284, 0, "Listbox Highl", 0x806040},
    {286, 0, "Listbox Unfoc Highl", 0x505050},
    {287, 0, "Viewport Label Shadow", 0x000000},
    {288, 0, "CamVu Cross Trackers", 0xFF00FF},
    {289, 0, "CamVu 3-D Pos, cross", 0xC000C0},
    {290, 0, "Planar, positive spline", 0x00FF00},
    {291, 0, "Planar, negative spline", 0x0000FF},
    {292, 0, "Planar, checkerboard 1", 0x606060},
    {293, 0, "Planar, checkerboard 2", 0x909090},
    {294, 0, "Planar, corner unkeyed", 0x00FFFF},
    {295, 0, "Planar, corner keyed", 0x0000FF},
    {296, 0, "Note default background", 0x80FFFF},
    {297, 0, "Note text", 0x000000},
    {298, 0, "Persp Ambient Default", 0x404040},
    {299, 0, "CHAN: TKCHAN_ENOFF", 0x00C080},
    {300, 0, "CHAN: TKCHAN_USRCH", 0x4040C0},
    {301, 0, "CHAN: TKCHAN_VSRCH", 0x40C040},
    {302, 0, "CHAN: TKCHAN_USIZE", 0x8080FF},
    {303, 0, "CHAN: TKCHAN_VSIZE", 0x80FF80},
    {304, 0, "Timebar tracker aux key", 0x00FFC0},
    {305, 0, "GrphEd Hier. Key Underline", 0x00FFFF},
    {306, 0, "GrphEd Scroll", 0x606060},
    {307, 0, "GrphEd Scroll Hilt", 0x808080},
    {308, 0, "ErrVu good", 0x00C000},
    {309, 0, "ErrVu poor", 0x00C0C0},
    {310, 0, "ErrVu bad", 0x0000C0},
    {311, 0, "ErrVu mark low", 0xFF8000},
    {312, 0, "ErrVu mark high", 0x0080FF},
    {313, 0, "ErrVu back", 0x202020},
    {314, 0, "ErrVu text", 0xE8E8E8},
    {315, 0, "ErrVu FOM", 0xFFFF00},
    {316, 0, "UI Highlight Text", 0xFFFFFF},
    {317, 0, "ErrVu Geo", 0xFF00FF},
    {318, 0, "VorlTrack parent layer", 0xFF8080},
    {319, 0, "Persp Mesh Pins", 0x00FFFF},
    {320, 0, "HierView reparent OK", 0x00C000},
    {321, 0, "HierView active object", 0x00FFFF},
    {322, 0, "HierView selected active", 0x0080FF},
    {323, 0, "Timebar Vorl solved", 0xC08000},
    {325, 0, "Persp Background", 0x404040},
    {326, 0, "Timebar, Count OK", 0x00A000},
    {327, 0, "Timebar, Count safe", 0x00C0FF},
    {328, 0, "Timebar, Count at edge", 0x00C0C0},
    {329, 0, "Timebar, Count bad", 0x0000C0},
    {330, 0, "ImgPrep VR Equator", 0x00FFFF},
    {331, 0, "ImgPrep VR lat/long", 0x808000},
    {332, 0, "Filmbox Pivots", 0xFF00FF},
    {333, 0, "CHAN: LITECHAN_R", 0x0000FF},
    {334, 0, "CHAN: LITECHAN_G", 0x00FF00},
    {335, 0, "CHAN: LITECHAN_B", 0xFF0000},
    {336, 0, "CHAN: LITECHAN_PX", 0x4040FF},
    {337, 0, "CHAN: LITECHAN_PY", 0x40FF40},
    {339, 0, "CHAN: LITECHAN_PZ", 0xFF4040},
    {340, 0, "CHAN: SHOTSTAB_FRQ", 0xC0C0C0},
    {341, 0, "CHAN: SHOTLENS_QUARTIC", 0xC080FF},
    {342, 0, "Button - Delete", 0x3030A0},
    {343, 0, "CHAN: TKCHAN_H-A", 0x80C0FF},
    {344, 0, "CHAN: OBJCHAN_ZWF", 0xC0FFC0},
    {345, 0, "CHAN: SHOTLENS_VERTICALSCALE", 0xFFC0FF},
    {346, 0, "CHAN: SHOTLENS_ECCENTRICITY", 0xC0FFFF},
    {349, 0, "Radio disabled", 0x606060},
    {354, 0, "Checkbox disabled", 0x606060},
    {355, 0, "Groupbox rim", 0x808080},
    {356, 0, "Button box", 0x646464},
    {357, 0, "TabCtl Bottom Bar", 0x505050},
    {358, 0, "Listbox box", 0x646464},
    {359, 0, "CHAN: TKLIST RMSE", 0x00FFFF},
    {360, 0, "CHAN: TKLIST MAXE", 0x0080FF},
    {361, 0, "AxCtl ZWT", 0xFFFF00},
    {362, 0, "Scroller Highl Knob", 0x808080},
    {363, 0, "GrphEd Scrol Selct", 0x00FFFF},
    {364, 0, "GrphEd Scrol Exps", 0x0080C0},
    {365, 0, "GrphEd Sml Tick", 0x808080},
    {366, 0, "GrphEd Big Tick", 0xC0C0C0},
    {367, 0, "GrphEd Scroll Bkg", 0x282828},
    {368, 0, "Scroller BKG", 0x303030},
    {369, 0, "Viewport Label Warn", 0x0080FF},
    {370, 0, "CHAN: TKLIST SLV", 0x00FF80},
    {371, 0, "CHAN: SHOTFILTER_BLUR", 0xFFC0C0},
    {372, 0, "CHAN: SHOTFILTER_LUBLUR", 0xC0FFC0},
    {373, 0, "CHAN: SHOTFILTER_CRBLUR", 0xC0C0FF},
    {374, 0, "CHAN: SHOTFILTER_HIPASS", 0xFFFF80},
    {375, 0, "CHAN: SHOTLENS_DENOISE", 0xFF80FF},
    {376, 0, "Spline point, selected", 0x0000FF},
    {377, 0, "Spline pt, key selected", 0x00FFFF},
    {378, 0, "Spline, selected", 0x0080FF},
    {379, 0, "Spline point, keyed", 0x00C0FF},
    {380, 0, "Spline, garbage", 0x808080},
    {381, 0, "Tonvale background", 0x202020},
    {382, 0, "Tonvale frame", 0x808080},
    {383, 0, "Tonvale Y channel", 0xE8E8E8},
    {384, 0, "Tonvale R channel", 0x0000FF},
    {385, 0, "Tonvale G channel", 0x00FF00},
    {386, 0, "Tonvale B channel", 0xFF0000},
    {387, 0, "Tonvale S channel", 0xFFFF00},
    {390, 0, "Tonvale range marks", 0x00FFFF},
    {391, 0, "Tonvale gutter", 0x303030},
    {392, 0, "Spline, names", 0xE8E8E8},
    {393, 0, "CHAN: TONVALE CP0i", 0x8080FF},
    {394, 0, "CHAN: TONVALE CP0o", 0x0000FF},
    {395, 0, "CHAN: TONVALE CP1i", 0x80FF80},
    {396, 0, "CHAN: TONVALE CP1o", 0x00FF00},
    {397, 0, "CHAN: TONVALE CP2i", 0xFF8080},
    {398, 0, "CHAN: TONVALE CP2o", 0xFF0000},
    {399, 0, "CHAN: TONVALE CP3i", 0x80FFFF},
    {400, 0, "CHAN: TONVALE CP3o", 0x00FFFF},
    {401, 0, "Tonvale overrange", 0xFF00FF},
    {402, 0, "Spline, disabled/ignored", 0x606060},
    {403, 0, "Empty images", 0x202020},
    {404, 0, "CHAN: OBJ_ANADIST", 0xFF80C0},
    {405, 0, "CHAN: OBJ_FOCUS", 0x80C0FF},
    {406, 0, "Spinner Overrange", 0x0080FF},
    {407, 0, "Spinner Ovrrng Disabled", 0x406080},
    {408, 0, "Persp Drag Base", 0x00FFFF},
    {409, 0, "Mask ML, checkerboard 1", 0x606060},
    {410, 0, "Mask ML, checkerboard 2", 0x909090},
    {411, 0, "Groupbox text", 0xE8E8E8},
    {412, 0, "Radio interior", 0x3A3A3A},
    {413, 0, "Radio rim", 0x808080},
    {414, 0, "Radio dot", 0xE8E8E8},
    {415, 0, "Checkbox off rim", 0x808080},
    {416, 0, "Checkbox interior", 0x3A3A3A},
    {417, 0, "Checkbox mark", 0xE8E8E8},
    {418, 0, "Edit background", 0x2D2D2D},
    {419, 0, "Edit Outline", 0x646464},
    {420, 0, "Spinner Outline", 0x646464},
    {421, 0, "Spinner Background", 0x2D2D2D},
    {422, 0, "Group title text", 0xE8E8E8},
    {423, 0, "Vorl live-preview on.", 0x00C000},
    {424, 0, "Advanced Constraints", 0xFF8000},
    {425, 0, "Progress bar", 0x10A010},
};

// The lookups below take the constant as the array length, so a row added or removed without
// changing it must stop the build. With 30 indices unused, 396 rows cover the 426 positions.
static_assert(sizeof(kCatalog) / sizeof(kCatalog[0]) == UICOLOR_CATALOG_ROWS);

// Runs at compile time over the whole table. It compares each row with the one before, hence the
// start at row 1, and equal neighbours fail as well as falling ones, so an index cannot be defined
// twice.
constexpr bool CatalogIsOrdered() {
    for (int r = 1; r < UICOLOR_CATALOG_ROWS; ++r)
        if (kCatalog[r].index <= kCatalog[r - 1].index) return false;
    // Because the rows rise strictly, checking the two ends bounds every index: the first is at
    // least 0 and the last is exactly 425. A new highest index therefore needs UICOLOR_POSITIONS
    // raised with it.
    return kCatalog[0].index >= 0 && kCatalog[UICOLOR_CATALOG_ROWS - 1].index == UICOLOR_POSITIONS - 1;
}
// The binary search in UIColorCatalogRowOf depends on this order; a misplaced row could make it
// miss colours that do exist.
static_assert(CatalogIsOrdered(), "colour rows must be in strictly increasing index order");

// Entry i is the float form of colour index i. It is empty until BuildUIColorFloats runs, and is a
// snapshot that does not notice later changes to the preferences.
UIColorFloatTable gFloats;
// Indexed directly by colour index, not by catalogue row, so indices without a row can have
// entries too. It grows on demand and sole ownership of the handles in it lies here.
UIColorCache gCache;

UIColorRGB ToFloats(int32_t c) {
    constexpr float scale = 1.0f / 255.0f;
    return UIColorRGB{float(c & 0xFF) * scale, float((c >> 8) & 0xFF) * scale, float((c >> 16) & 0xFF) * scale};
}

// Deletes the pen if there is one and leaves the zero handle, so a second call does nothing.
// Colour and width are left alone; the callers update those themselves.
void DropPen(UIColorCacheEntry& e) {
    if (e.pen != HPEN{}) DeleteObject(e.pen);
    e.pen = HPEN{};
}

// The brush counterpart of DropPen. The two are separate because a change of width makes only the
// pen stale, while a change of colour makes both stale.
void DropBrush(UIColorCacheEntry& e) {
    if (e.brush != HBRUSH{}) DeleteObject(e.brush);
    e.brush = HBRUSH{};
}

// Grows the cache to hold index i and brings entry i to colour c.
UIColorCacheEntry& EntryFor(int index, int32_t c) {
    while (gCache.count <= index) gCache.Push(UIColorCacheEntry{});
    // Callers reject negative indices first, and the loop above has made this one exist. Use the
    // reference before the cache grows again, since growth may move the entries.
    UIColorCacheEntry& e = gCache[index];
    // A new entry holds -1, which no 24-bit colour equals, so its first use passes through here
    // with no handles to delete. Later the branch is taken only when the preference has changed
    // since the handles were made.
    if (e.colour != c) {
        DropPen(e);
        DropBrush(e);
        // Stored only after both handles are gone, so a handle left in the entry is one made for
        // the colour recorded beside it. UIColorPen and UIColorBrush rely on this when they reuse
        // a handle without checking the colour again.
        e.colour = c;
    }
    // Either handle may still be zero here: this brings the entry up to date but creates nothing,
    // leaving each caller to make just the kind it needs.
    return e;
}

}  // namespace

// Points at the first of UIColorCatalogCount rows. The position in this array is a row number and
// differs from the colour index from index 53 on, because of the gaps.
const UIColorDef* UIColorCatalog() { return kCatalog; }

int UIColorCatalogCount() { return UICOLOR_CATALOG_ROWS; }

// Takes a row number, not a colour index, and does no range check: row must be from 0 to
// UIColorCatalogCount() - 1. To start from a colour index, pass it through UIColorCatalogRowOf and
// test for -1 first.
const UIColorDef& UIColorCatalogRow(int row) { return kCatalog[row]; }

// Converts a colour index to its row by binary search. Index 53 gives row 52, since 52 is the only
// index missing before it, and index 425 gives row 395.
int UIColorCatalogRowOf(int index) {
    const UIColorDef* end = kCatalog + UICOLOR_CATALOG_ROWS;
    // Finds the first row whose index is not below the one asked for, which need not be an exact
    // match.
    const UIColorDef* it =
        std::lower_bound(kCatalog, end, index, [](const UIColorDef& d, int i) { return d.index < i; });
    // The end test must come first, because an index above 425 yields end, which may not be read.
    // The equality test then rejects gaps and negatives: index 52 lands on the row of 53, and -1
    // lands on row 0, so both return -1.
    return it != end && it->index == index ? int(it - kCatalog) : -1;
}

// Answers from the catalogue alone, whatever the preferences hold. A result of 0 is ambiguous, as
// some rows, such as index 65, really default to black; use UIColorCatalogRowOf to tell an
// undefined index apart.
int32_t UIColorDefault(int index) {
    const int row = UIColorCatalogRowOf(index);
    // The mask is applied while the value is still 64-bit, so the result fits the 32-bit type and
    // is not negative.
    return row < 0 ? 0 : int32_t(kCatalog[row].defaultColor & 0xFFFFFF);
}

// The common source of current colours for the floats, pens and brushes below, so all of them
// agree. It does not itself fall back on UIColorDefault, and its 0 for a missing value looks the
// same as black.
int32_t UIColor(int index) {
    // The pointer may be null, for instance when something draws before the preferences exist, so
    // it is tested before use.
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetColor(index) : 0;
}

// Rebuilds the whole table from the current preferences. Run it before the first use of the floats
// and again whenever the number of colour positions may have changed; for a single changed colour
// UIColorRefresh is enough.
void BuildUIColorFloats() {
    Prefs* prefs = GetPrefsUnchecked();
    // Without preferences, or with a negative count, the size becomes 0. The table is then emptied
    // and UIColorFloat answers black for every index, rather than keeping the old colours.
    const int n = prefs ? std::max(prefs->ListCount(PREF_UICOLORS), 0) : 0;
    // The table is sized first because the loop assigns to existing entries and does not append.
    gFloats.Resize(n);
    for (int i = 0; i < n; ++i) gFloats[i] = ToFloats(UIColor(i));
}

// Returns a copy, so the caller's colour stays valid if the table is rebuilt. An index with no
// entry, including any index before the first build, gives black and not an error.
UIColorRGB UIColorFloat(int index) {
    return index >= 0 && index < gFloats.count ? gFloats[index] : UIColorRGB{0.0f, 0.0f, 0.0f};
}

int UIColorFloatCount() { return gFloats.count; }

// The live table, not a copy: writes through it show up in UIColorFloat until the next build or
// refresh overwrites them.
UIColorFloatTable& UIColorFloats() { return gFloats; }

// Keeps one pen per index, whatever the width. Asking for index 60 at width 1 creates a pen,
// asking again returns the same one, and asking at width 2 deletes it and creates another. Callers
// should therefore request the pen for each use and not hold a handle across requests for the same
// index.
HPEN UIColorPen(int index, int width) {
    // Rejected before EntryFor, whose growing loop would do nothing for a negative index and leave
    // it to read ahead of the array.
    if (index < 0) return HPEN{};
    const int32_t c = UIColor(index);
    // Settles the colour before the width is looked at: if the colour has changed, the pen is
    // already zero here and cannot be reused below.
    UIColorCacheEntry& e = EntryFor(index, c);
    // A new entry has width 0, so a first request at width 1 comes this way with no pen to delete.
    // A first request at width 0 matches instead, finds no pen in the next test and still reaches
    // the creation below.
    if (e.width != width) {
        // The old pen has to go before its handle is overwritten, or it would never be deleted.
        // The brush is kept, as it has no width.
        DropPen(e);
        e.width = width;
    } else if (e.pen != HPEN{}) {
        return e.pen;
    }
    // Reached when the width or colour changed, or when the handles were freed. The colour needs
    // no byte swap, because COLORREF also has red in the low byte. If creation fails, the zero
    // handle is stored and returned, and the next request tries again.
    e.pen = CreatePen(PS_SOLID, width, COLORREF(c));
    return e.pen;
}

// Works like UIColorPen without the width. A returned brush lasts until the colour of that index
// changes and is requested again, or until UIColorRefresh or UIColorFreeAll deletes it.
HBRUSH UIColorBrush(int index) {
    if (index < 0) return HBRUSH{};
    const int32_t c = UIColor(index);
    UIColorCacheEntry& e = EntryFor(index, c);
    // EntryFor has already dropped a brush of another colour, so one that is still here can be
    // reused. A failed creation leaves the zero handle and is retried on the next call.
    if (e.brush == HBRUSH{}) e.brush = CreateSolidBrush(COLORREF(c));
    return e.brush;
}

// Call this after the new colour has been stored in the preferences, since the float entry is read
// back from there at once. The pen and brush are only discarded, and are made anew when next
// requested.
void UIColorRefresh(int index) {
    if (index < 0) return;
    // An index the cache has never reached has nothing to delete, and the cache is not grown for
    // it. The float table has its own length and is tested separately below.
    if (index < gCache.count) {
        UIColorCacheEntry& e = gCache[index];
        DropPen(e);
        DropBrush(e);
        // Both handles must be deleted before this, as the assignment overwrites the whole entry
        // and would otherwise lose them. It also puts the colour back to -1 and the width to 0,
        // the state of an entry never used.
        e = UIColorCacheEntry{};
    }
    // This is the step that a changed colour cannot do without, because the floats are not
    // compared with the preferences when read. An index beyond the table is skipped, so colour
    // positions added since the last build need BuildUIColorFloats.
    if (index < gFloats.count) gFloats[index] = ToFloats(UIColor(index));
}

// Releases the handles but keeps each entry's colour and width. Drawing can go on afterwards: the
// next request finds a matching entry with a zero handle and creates the object again. The float
// table is not touched.
void UIColorFreeAll() {
    // Clearing the handles keeps a later request from handing out a deleted object.
    for (UIColorCacheEntry& e : gCache) {
        DropPen(e);
        DropBrush(e);
    }
}

// The cache itself, with ownership unchanged. Code that deletes a handle through it must also zero
// that handle, or the next request would return the dead object.
UIColorCache& UIColorCacheArray() { return gCache; }
