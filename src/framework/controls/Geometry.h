/*
 * Gives a widget class access to its position and size one value at a time, keeping no state and
 * forwarding to the widget's own methods.
 */
#pragma once
// Left/Top/Width/Height as the screens speak of them, for widgets placed at fixed positions.

#include <QWidget>

namespace klv::framework {

template <class Widget> class TControlGeometry {
public:
    [[nodiscard]] int Left() const { return self().x(); }
    [[nodiscard]] int Top() const { return self().y(); }
    [[nodiscard]] int Width() const { return self().width(); }
    [[nodiscard]] int Height() const { return self().height(); }
    void setLeft(int left) { self().move(left, self().y()); }
    void setTop(int top) { self().move(self().x(), top); }
    void setWidth(int width) { self().resize(width, self().height()); }
    void setHeight(int height) { self().resize(self().width(), height); }

protected:
    // Protected and not virtual, so no widget can be deleted through a pointer to this base.
    ~TControlGeometry() = default;

private:
    // The cast holds only when Widget itself derives from this template with Widget as its
    // argument.
    const Widget& self() const { return static_cast<const Widget&>(*this); }
    Widget& self() { return static_cast<Widget&>(*this); }
};

}  // namespace klv::framework
