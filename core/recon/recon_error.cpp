/*
 * Turns a ReconError into its Spanish sentence; the kind decides which of text, value and cap are
 * read.
 */
#include "core/recon/recon_error.hpp"

namespace corvetail::core {

std::string ReconError::display() const {
  switch (kind) {
    case Kind::Malformed: return "mensaje mal formado: " + text;
    case Kind::UnknownFingerprintAlgorithm: return "algoritmo de huella desconocido: " + std::to_string(value);
    case Kind::TooLarge: return "mensaje de " + std::to_string(value) + " bytes, el tope es " + std::to_string(cap);
    case Kind::NoConvergence: return "sin terminar tras " + std::to_string(value) + " rondas";
    case Kind::InvalidLimits: return "topes no válidos: " + text;
    case Kind::OutOfTurn: return "llamada fuera de su momento: " + text;
  }
  // Reached only if kind holds a value outside its enumerators, since each case above returns.
  return text;
}

}  // namespace corvetail::core
