/*
 * Draws a one-point rule: the constructor fixes the height and lets the width expand, and painting
 * fills the whole widget.
 */
#include "ui/vexa_hairline.h"

#include <QPainter>

#include "ui/vexa_design.h"

namespace vexa {

VexaHairline::VexaHairline(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void VexaHairline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), VexaUI::hairline());
}

}  // namespace vexa
