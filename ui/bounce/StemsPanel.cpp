#include "ui/bounce/StemsPanel.h"

StemsPanel::StemsPanel (StemsLink::Host& h) : host (h) {}

StemsPanel::~StemsPanel() = default;
