/*
 * Builds the module's exception classes and turns C++ failures thrown in the bindings into them.
 * RegisterErrors fills the three static class pointers and installs a translator. From then on the
 * translator hands a DecodeFailure to Raise, which puts the result's details on the exception as
 * attributes, while a StreamError becomes the base class with its message alone. Both paths read
 * the static pointers, so RegisterErrors has to finish before either failure is thrown.
 */
#include "errors.h"

namespace zelk::python {
namespace py = pybind11;

namespace {

// Owned by the module object for the interpreter's lifetime.
PyObject* error_class = nullptr;
PyObject* refused_class = nullptr;
PyObject* damaged_class = nullptr;

// PyErr_NewExceptionWithDoc returns a new reference that is not released here, so the pointer
// stays valid even if Python code deletes the module's attribute.
PyObject* NewClass(py::module_& module, const char* name, const char* doc, PyObject* base) {
  const std::string qualified = std::string("zelk.") + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
  if (!cls) throw py::error_already_set();
  module.add_object(name, py::handle(cls));  // the module keeps a reference
  return cls;
}

void Raise(const DecodeFailure& failure) {
  const DecodeResult& r = failure.result;
  PyObject* cls = r.status == Status::kDamaged ? damaged_class : refused_class;
  // The instance is made by hand because PyErr_SetString would carry only the text, not the
  // attributes set below.
  py::object error = py::reinterpret_borrow<py::object>(cls)(DescribeFailure(r));
  const bool damaged = r.status == Status::kDamaged;
  error.attr("reason") = ReasonName(r.reason);
  error.attr("status") = static_cast<int>(r.status);
  error.attr("macroblock") = damaged ? py::object(py::int_(r.damage.macroblock)) : py::none();
  error.attr("plane") = damaged ? py::object(py::int_(r.damage.plane)) : py::none();
  error.attr("byte_offset") = damaged ? py::object(py::int_(r.damage.byte_offset)) : py::none();
  PyErr_SetObject(cls, error.ptr());
}

}  // namespace

std::string DescribeFailure(const DecodeResult& r) {
  if (r.status != Status::kDamaged) return std::string("refused: ") + ReasonName(r.reason);
  return std::string("damaged: ") + ReasonName(r.reason) + " at macroblock " +
         std::to_string(r.damage.macroblock) + ", byte " + std::to_string(r.damage.byte_offset);
}

void RegisterErrors(py::module_& module) {
  error_class = NewClass(module, "Error", "Base class of the errors this module raises.",
                         PyExc_Exception);
  refused_class = NewClass(
      module, "RefusedError",
      "The decoder did not accept the picture: its header or a buffer was refused; nothing was\n"
      "written. Attributes: reason (str), status (-1), macroblock, plane and byte_offset (None).",
      error_class);
  damaged_class = NewClass(
      module, "DamagedError",
      "The picture's data is broken. Attributes: reason (str), status (-2), macroblock (raster\n"
      "index), plane (0 Y, 1 U, 2 V) and byte_offset (byte of the picture where decoding\n"
      "stopped).",
      error_class);
  // pybind11 takes the translator as a plain function pointer, so the lambda captures nothing. An
  // exception caught by neither clause leaves it and goes to the next translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const DecodeFailure& failure) {
      Raise(failure);
    } catch (const StreamError& e) {
      PyErr_SetString(error_class, e.what());
    }
  });
}

void CheckSignals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace zelk::python
