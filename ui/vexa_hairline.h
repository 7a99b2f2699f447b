#pragma once
#include <QWidget>

namespace vexa {

// A 1-pt horizontal rule; its width comes from the layout it sits in.
class VexaHairline : public QWidget {
 public:
  explicit VexaHairline(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vexa
