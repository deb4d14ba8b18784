#include "ui/DawTransport.h"

DawTransport::DawTransport() = default;
DawTransport::~DawTransport() = default;
