/*
 * Each Raise operation hands the event to the sink's matching handler, with the control itself as
 * the sender, only when WantsEvent finds a sink set and that event's mask bit set; otherwise
 * nothing happens and nothing is reported back.
 */
#include "ui/skin/ControlEvent.h"

namespace ld {

void CControlEvent::RaiseClick() {
    if (WantsEvent(kEventClick)) m_eventSink->OnClick(this);
}

void CControlEvent::RaiseDblClick() {
    if (WantsEvent(kEventDblClick)) m_eventSink->OnDblClick(this);
}

// handled starts false, so a masked-out event or a sink that leaves it alone both report "not
// handled" and the caller paints its own background.
bool CControlEvent::RaiseDrawBackground(CDC& dc) {
    bool handled = false;
    if (WantsEvent(kEventDrawBackground)) m_eventSink->OnDrawBackground(this, dc, handled);
    return handled;
}

bool CControlEvent::RaiseEraseBackground(WPARAM wParam, LPARAM lParam) {
    bool handled = false;
    if (WantsEvent(kEventEraseBackground)) m_eventSink->OnEraseBackground(this, wParam, lParam, handled);
    return handled;
}

void CControlEvent::RaiseMouseEnter(uint32_t keys, int x, int y) {
    if (WantsEvent(kEventMouseEnter)) m_eventSink->OnMouseEnter(this, keys, x, y);
}

void CControlEvent::RaiseMouseLeave(uint32_t keys, int x, int y) {
    if (WantsEvent(kEventMouseLeave)) m_eventSink->OnMouseLeave(this, keys, x, y);
}

void CControlEvent::RaiseLButtonDown(uint32_t keys, int x, int y) {
    if (WantsEvent(kEventLButtonDown)) m_eventSink->OnLButtonDown(this, keys, x, y);
}

void CControlEvent::RaiseLButtonUp(uint32_t keys, int x, int y) {
    if (WantsEvent(kEventLButtonUp)) m_eventSink->OnLButtonUp(this, keys, x, y);
}

void CControlEvent::RaiseRButtonDown(uint32_t keys, int x, int y) {
    if (WantsEvent(kEventRButtonDown)) m_eventSink->OnRButtonDown(this, keys, x, y);
}

void CControlEvent::RaiseRButtonUp(uint32_t keys, int x, int y) {
    if (WantsEvent(kEventRButtonUp)) m_eventSink->OnRButtonUp(this, keys, x, y);
}

// The bit is shared: a mask of 0x0100 lets both this and RaiseRButtonDown through, just as 0x0200
// lets both RaiseMouseWheel and RaiseRButtonUp through.
void CControlEvent::RaiseRButtonDblClk(uint32_t keys, int x, int y) {
    if (WantsEvent(kEventRButtonDblClk)) m_eventSink->OnRButtonDblClk(this, keys, x, y);
}

void CControlEvent::RaiseMouseWheel(uint32_t keys, int x, int y) {
    if (WantsEvent(kEventMouseWheel)) m_eventSink->OnMouseWheel(this, keys, x, y);
}

} // namespace ld
