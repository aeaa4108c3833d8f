#pragma once
#include <cstdint>

// The colours of the menus, dialogs, gadgets and backdrops, as 0xAABBGGRR
// (red in the lowest byte, alpha in the highest). One name per colour, after
// its main use.
namespace palette {

// Accents the player chooses from (Display > Menu Accent).
constexpr uint32_t accent_azure = 0xFFFF9C40u;
constexpr uint32_t accent_amber = 0xFF2EB0FFu;
constexpr uint32_t accent_crimson = 0xFF5848ECu;
constexpr uint32_t accent_jade = 0xFF84CE40u;
constexpr uint32_t accent_violet = 0xFFFF70A8u;
constexpr uint32_t accent_silver = 0xFFECE6E6u;

// Backdrops: the menu without a game, the shade over a game beneath the menu,
// the wallpaper around the picture and plain black.
constexpr uint32_t menu_backdrop_top = 0xFF211714u;
constexpr uint32_t menu_backdrop_bottom = 0xFF0C0807u;
constexpr uint32_t menu_shade_top = 0xEB100A08u;
constexpr uint32_t menu_shade_bottom = 0xC8100A08u;
constexpr uint32_t wallpaper_top = 0xFF1E1512u;
constexpr uint32_t wallpaper_bottom = 0xFF0B0706u;
constexpr uint32_t black = 0xFF000000u;
constexpr uint32_t white = 0xFFFFFFFFu;

// Header, rows and footer of a menu screen.
constexpr uint32_t caption = 0xFFAC9C96u;  // the application line and the subtitle
constexpr uint32_t title = 0xFFFAF6F4u;    // screen and message titles
constexpr uint32_t row_label = 0xFFDCD2CEu;
constexpr uint32_t row_value = 0xFFB6A6A0u;
constexpr uint32_t row_disabled = 0xFF706460u;
constexpr uint32_t divider = 0xFF382C28u;  // the scroll track and the footer's line
constexpr uint32_t footer_help = 0xFF82746Eu;
constexpr uint32_t secondary_text = 0xFFBEB0AAu;  // the footer's hint, card details, gadget labels
constexpr uint32_t muted_text = 0xFFA0928Cu;
constexpr uint32_t prompt_text = 0xFFD6CCC8u;
constexpr uint32_t warning_text = 0xFF78A0FFu;
constexpr uint32_t status_text = 0xFFD2C8C8u;

// Dialogs: confirmation, message and binding capture.
constexpr uint32_t confirm_shade = 0xA0000000u;
constexpr uint32_t dialog_shade = 0xAA000000u;
constexpr uint32_t dialog_panel = 0xFC261B18u;
constexpr uint32_t capture_panel = 0xFA261B18u;
constexpr uint32_t dialog_text = 0xFFF0EAE8u;
constexpr uint32_t message_bar = 0xFF5878ECu;
constexpr uint32_t message_text = 0xFFDED6D2u;
constexpr uint32_t button = 0xFF3E302Cu;
constexpr uint32_t button_text = 0xFFE8E0DCu;
constexpr uint32_t focused_button_text = 0xFF100C0Au;

// Picture previews (main menu, slots) and version cards.
constexpr uint32_t preview_frame = 0xFF2E221Eu;
constexpr uint32_t preview_empty = 0xFF120C0Au;
constexpr uint32_t preview_detail = 0xFF968882u;
constexpr uint32_t slot_empty_text = 0xFF8C7E78u;
constexpr uint32_t slot_detail = 0xFFCEC2BEu;
constexpr uint32_t card = 0xFF241916u;
constexpr uint32_t card_title = 0xFFFAF7F6u;
constexpr uint32_t badge_ready = 0xFF96D66Eu;
// A badge's fill is its colour ANDed with this: alpha 0x28, a little less
// green and blue.
constexpr uint32_t badge_fill_mask = 0x28FEF6FFu;

// Gadgets and overlays over the game.
constexpr uint32_t gadget_panel = 0xAA0E0A08u;
constexpr uint32_t gadget_key = 0xFF423632u;
constexpr uint32_t gadget_text = 0xFFF6F2F0u;  // also the toast's text
// The toast's panel, also behind the pause, rewind and movie marks.
constexpr uint32_t notice_panel = 0xE61A1210u;
constexpr uint32_t paused_text = 0xE6FFFFFFu;
constexpr uint32_t movie_status = 0xDC5A5AFFu;

// Alpha of the highlight behind the current row.
constexpr uint32_t highlight_alpha = 0xEBu;
// Alpha of the line of the accent along the top of the menu's backdrop and
// of the wallpaper's accent lines.
constexpr uint32_t backdrop_accent_alpha = 0xC8u;
constexpr uint32_t wallpaper_line_alpha = 0x0Au;

// A colour with its alpha replaced.
constexpr uint32_t with_alpha(uint32_t colour, uint32_t alpha) { return (colour & 0x00FFFFFFu) | alpha << 24; }

}  // namespace palette
