// The native part of the zelk Python package; zelk/__init__.py builds the
// public names over it.
#include <pybind11/pybind11.h>

#include "bindings.h"
#include "errors.h"
#include "zelk/version.h"

PYBIND11_MODULE(_zelk, module) {
  module.doc() = "Native decoder, encoder and stream reader of the zelk package.";
  module.attr("__version__") = ZELK_VERSION_STRING;
  zelk::python::RegisterErrors(module);
  zelk::python::RegisterHeader(module);
  zelk::python::RegisterDecoder(module);
  zelk::python::RegisterEncoder(module);
  zelk::python::RegisterStream(module);
}
