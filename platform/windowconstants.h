/*
 * Compile-time constants grouped by the call or message they go with. Styles and flags are bit
 * masks to be combined with |, while message numbers, selectors and show commands are single
 * values to compare whole.
 */
#pragma once
// Message numbers, styles and flags of the in-memory windows, with the values of the Windows
// ones.

#include <cstdint>

constexpr unsigned WM_CREATE = 0x0001;
constexpr unsigned WM_SIZE = 0x0005;
constexpr unsigned WM_GETTEXT = 0x000D;
constexpr unsigned WM_GETTEXTLENGTH = 0x000E;
constexpr unsigned WM_SETICON = 0x0080;
constexpr unsigned WM_GETDLGCODE = 0x0087;
constexpr unsigned WM_MOUSEMOVE = 0x0200;
constexpr unsigned WM_LBUTTONDOWN = 0x0201;
constexpr unsigned WM_LBUTTONUP = 0x0202;
constexpr unsigned WM_RBUTTONDOWN = 0x0204;
constexpr unsigned WM_RBUTTONUP = 0x0205;
constexpr unsigned WM_MBUTTONDOWN = 0x0207;
constexpr unsigned WM_MBUTTONUP = 0x0208;
constexpr unsigned WM_MOUSEWHEEL = 0x020A;

// Window styles.
constexpr uint32_t WS_POPUP = 0x80000000u;
constexpr uint32_t WS_CHILD = 0x40000000u;
constexpr uint32_t WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_DISABLED = 0x08000000u;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000u;
// Two bits, one of them WS_BORDER: a window with just a border gives a nonzero style & WS_CAPTION,
// so test for a caption against the whole mask.
constexpr uint32_t WS_CAPTION = 0x00C00000u;
constexpr uint32_t WS_BORDER = 0x00800000u;
constexpr uint32_t WS_SYSMENU = 0x00080000u;
constexpr uint32_t WS_THICKFRAME = 0x00040000u;
// Extended styles live in a word of their own, selected by GWL_EXSTYLE. WS_EX_NOACTIVATE and
// WS_DISABLED are both 0x08000000, so a bit has meaning only with its word.
constexpr uint32_t WS_EX_TOPMOST = 0x00000008u;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080u;
constexpr uint32_t WS_EX_NOACTIVATE = 0x08000000u;
// Class styles.
constexpr uint32_t CS_DBLCLKS = 0x0008;

// SetWindowPos flags.
constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOREDRAW = 0x0008;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_NOCOPYBITS = 0x0100;

// RedrawWindow flags.
constexpr uint32_t RDW_INVALIDATE = 0x0001;
constexpr uint32_t RDW_ALLCHILDREN = 0x0080;
constexpr uint32_t RDW_UPDATENOW = 0x0100;

// GetWindow and GetWindowLong selectors.
constexpr int GW_HWNDNEXT = 2;
// GW_CHILD selects the first child and GW_HWNDNEXT the next sibling; together they walk a window's
// children.
constexpr int GW_CHILD = 5;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_STYLE = -16;
constexpr int GWL_ID = -12;
// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNA = 8;
// WM_SETICON: the small icon.
constexpr uintptr_t ICON_SMALL = 0;
