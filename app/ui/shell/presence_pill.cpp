#include "app/ui/shell/presence_pill.h"

namespace quelma {

PaletteRole presenceToneRole(PresenceTone tone) {
  switch (tone) {
    case PresenceTone::online: return &QuelmaPalette::success;
    case PresenceTone::offline: return &QuelmaPalette::error;
    case PresenceTone::pending: return &QuelmaPalette::mutedText;
  }
  return &QuelmaPalette::mutedText;
}

StatusPill* makePresencePill(const PresenceLabel& label, bool filled, QWidget* parent) {
  auto* pill = new StatusPill(QString::fromStdString(label.label), presenceToneRole(label.tone), filled, nullptr,
                              nullptr, parent);
  if (label.detail) pill->setToolTip(QString::fromStdString(*label.detail));
  return pill;
}

}  // namespace quelma
