// The event sink through which the drawn controls report to their owner.
//
// Every control (graphic controls and the window-backed containers alike) carries a CControlEvent
// part: a pointer to an IControlEvent sink, usually the owning window, and a 32-bit event mask,
// all bits clear at first. A control raises an event only when a sink is set and the event's mask
// bit is set, so an owner asks for exactly the events it handles.
//
// Two pairs of events share a bit: right button down and right double click both answer to
// kEventRButtonDown (0x0100), right button up and the wheel both to kEventRButtonUp (0x0200).
// An owner that enables one of a pair gets both.
//
// Coordinates in the mouse events are client coordinates of the window that received the mouse
// message; for a graphic control that is its containing CWinControl.
//
// Thread: the UI thread only, like every control.
#pragma once

#include <cstdint>

#include "platform/ui/UiTypes.h"

namespace ld {

class CDC;
class CControlEvent;

// Mask bits, one per event (two shared pairs, see above).
inline constexpr uint32_t kEventClick = 0x0001;
inline constexpr uint32_t kEventDblClick = 0x0002;
inline constexpr uint32_t kEventEraseBackground = 0x0008;
inline constexpr uint32_t kEventMouseEnter = 0x0010;
inline constexpr uint32_t kEventMouseLeave = 0x0020;
inline constexpr uint32_t kEventLButtonDown = 0x0040;
inline constexpr uint32_t kEventLButtonUp = 0x0080;
inline constexpr uint32_t kEventRButtonDown = 0x0100;
inline constexpr uint32_t kEventRButtonDblClk = 0x0100;
inline constexpr uint32_t kEventRButtonUp = 0x0200;
inline constexpr uint32_t kEventMouseWheel = 0x0200;
inline constexpr uint32_t kEventDrawBackground = 0x0400;

// The sink. Every operation has an empty default, so an owner overrides only what it needs. The
// order of the operations is fixed (two reserved slots included) so that sinks written against it
// keep their shape.
class IControlEvent {
public:
    virtual ~IControlEvent() = default;

    // The left button was released over the control (after OnLButtonUp).
    virtual void OnClick(CControlEvent* control) { (void)control; }
    virtual void OnDblClick(CControlEvent* control) { (void)control; }
    // Never raised by the toolkit.
    virtual void OnReserved2(CControlEvent* control) { (void)control; }
    // A container is about to paint its background into `dc`; set `handled` to paint it yourself.
    virtual void OnDrawBackground(CControlEvent* control, CDC& dc, bool& handled) {
        (void)control, (void)dc, (void)handled;
    }
    // A container is about to paint and was asked to erase its background first. wParam and
    // lParam are always 0.
    virtual void OnEraseBackground(CControlEvent* control, WPARAM wParam, LPARAM lParam, bool& handled) {
        (void)control, (void)wParam, (void)lParam, (void)handled;
    }
    // Never raised by the toolkit.
    virtual void OnReserved5(CControlEvent* control) { (void)control; }
    virtual void OnMouseEnter(CControlEvent* control, uint32_t keys, int x, int y) { Ignore(control, keys, x, y); }
    virtual void OnMouseLeave(CControlEvent* control, uint32_t keys, int x, int y) { Ignore(control, keys, x, y); }
    virtual void OnLButtonDown(CControlEvent* control, uint32_t keys, int x, int y) { Ignore(control, keys, x, y); }
    virtual void OnLButtonUp(CControlEvent* control, uint32_t keys, int x, int y) { Ignore(control, keys, x, y); }
    virtual void OnRButtonDown(CControlEvent* control, uint32_t keys, int x, int y) { Ignore(control, keys, x, y); }
    virtual void OnRButtonUp(CControlEvent* control, uint32_t keys, int x, int y) { Ignore(control, keys, x, y); }
    virtual void OnRButtonDblClk(CControlEvent* control, uint32_t keys, int x, int y) { Ignore(control, keys, x, y); }
    virtual void OnMouseWheel(CControlEvent* control, uint32_t keys, int x, int y) { Ignore(control, keys, x, y); }

private:
    static void Ignore(CControlEvent*, uint32_t, int, int) {}
};

// The event part of a control: the sink, the mask and the operations that raise each event when
// both allow it. Controls derive from it, so a sink compares the `control` argument with its own
// control pointers to tell them apart.
class CControlEvent {
public:
    CControlEvent() = default;
    virtual ~CControlEvent() = default;
    CControlEvent(const CControlEvent&) = delete;
    CControlEvent& operator=(const CControlEvent&) = delete;

    void SetEventSink(IControlEvent* sink) { m_eventSink = sink; }
    IControlEvent* EventSink() const { return m_eventSink; }
    void SetEventMask(uint32_t mask) { m_eventMask = mask; }
    uint32_t EventMask() const { return m_eventMask; }
    // Whether an event with this mask bit would reach a sink now.
    bool WantsEvent(uint32_t bit) const { return m_eventSink != nullptr && (m_eventMask & bit) != 0; }

    void RaiseClick();
    void RaiseDblClick();
    // True when the sink painted the background itself.
    bool RaiseDrawBackground(CDC& dc);
    // True when the sink reported the background handled.
    bool RaiseEraseBackground(WPARAM wParam, LPARAM lParam);
    void RaiseMouseEnter(uint32_t keys, int x, int y);
    void RaiseMouseLeave(uint32_t keys, int x, int y);
    void RaiseLButtonDown(uint32_t keys, int x, int y);
    void RaiseLButtonUp(uint32_t keys, int x, int y);
    void RaiseRButtonDown(uint32_t keys, int x, int y);
    void RaiseRButtonUp(uint32_t keys, int x, int y);
    void RaiseRButtonDblClk(uint32_t keys, int x, int y);
    void RaiseMouseWheel(uint32_t keys, int x, int y);

private:
    IControlEvent* m_eventSink = nullptr;
    uint32_t m_eventMask = 0;
};

} // namespace ld
