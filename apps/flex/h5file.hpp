#pragma once
// A small owning wrapper over the HDF5 C API, for what `flex` writes and reads:
// files, groups, scalar and vector attributes, double and complex datasets, and
// tables (one-dimensional compound datasets of named double or integer columns).
//
// Complex numbers are stored as the compound {r, i} of two doubles (real part
// first, as numcore::Complex), which h5py reads as complex128. Strings are
// variable-length UTF-8, read by h5py as str. Every failure throws
// std::runtime_error naming the file or object; HDF5's own error printing is
// switched off by silence_library_errors() (the program calls it once).

#include <hdf5.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "numcore/model/complex.hpp"

namespace flexapp::h5 {

void silence_library_errors();

// An open HDF5 identifier, closed with the function it was opened for.
class Handle {
public:
    Handle() = default;
    Handle(hid_t id, herr_t (*close)(hid_t), std::string name) : id_(id), close_(close), name_(std::move(name)) {}
    Handle(Handle&& o) noexcept : id_(std::exchange(o.id_, H5I_INVALID_HID)), close_(o.close_), name_(std::move(o.name_)) {}
    Handle& operator=(Handle&& o) noexcept
    {
        if (this != &o) {
            reset();
            id_ = std::exchange(o.id_, H5I_INVALID_HID);
            close_ = o.close_;
            name_ = std::move(o.name_);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    hid_t id() const { return id_; }
    const std::string& name() const { return name_; } // "file.h5:/T_0.05" for messages
    void reset()
    {
        if (id_ >= 0 && close_ != nullptr) {
            close_(id_);
        }
        id_ = H5I_INVALID_HID;
    }
    // Closes now and reports a failure (a file's close writes its last buffers).
    void close();

private:
    hid_t id_ = H5I_INVALID_HID;
    herr_t (*close_)(hid_t) = nullptr;
    std::string name_;
};

// Files are opened with the strong close degree: a close with an object of
// the file still open fails (and is reported) rather than leaving buffers.
Handle create_file(const std::string& path); // truncates
Handle open_file(const std::string& path, bool writable);
void flush(const Handle& file);               // the file's buffers to the system
void delete_link(const Handle& parent, const std::string& name);

Handle create_group(const Handle& parent, const std::string& name);
Handle open_group(const Handle& parent, const std::string& name);
bool has_link(const Handle& parent, const std::string& name);
std::vector<std::string> links(const Handle& parent); // in name order
bool has_attribute(const Handle& object, const std::string& name);

// Copies the object `name` under `from` (with everything below it) to `to`.
void copy_object(const Handle& from, const std::string& name, const Handle& to);

void write_attribute(const Handle& object, const std::string& name, double value);
void write_attribute(const Handle& object, const std::string& name, long long value);
void write_attribute(const Handle& object, const std::string& name, const std::string& value);
void write_attribute(const Handle& object, const std::string& name, std::span<const double> values);

double read_double_attribute(const Handle& object, const std::string& name);
long long read_integer_attribute(const Handle& object, const std::string& name);
std::string read_string_attribute(const Handle& object, const std::string& name);
std::vector<double> read_doubles_attribute(const Handle& object, const std::string& name);

// Row-major datasets; the product of `shape` must equal the data's length.
void write_doubles(const Handle& parent, const std::string& name, std::span<const double> data,
                   const std::vector<hsize_t>& shape);
void write_complex(const Handle& parent, const std::string& name, std::span<const numcore::Complex> data,
                   const std::vector<hsize_t>& shape);
// 64-bit integers (indices); read back with read_doubles, exact below 2^53.
void write_integers(const Handle& parent, const std::string& name, std::span<const long long> data,
                    const std::vector<hsize_t>& shape);
// Writes into an existing dataset of this shape (the file keeps its place).
void overwrite_complex(const Handle& parent, const std::string& name, std::span<const numcore::Complex> data,
                       const std::vector<hsize_t>& shape);
// Read back; throw when the stored shape is not `shape`.
std::vector<double> read_doubles(const Handle& parent, const std::string& name, const std::vector<hsize_t>& shape);
std::vector<numcore::Complex> read_complex(const Handle& parent, const std::string& name,
                                           const std::vector<hsize_t>& shape);

// A table: named columns of equal length, each double or 64-bit integer.
struct Column {
    std::string name;
    bool integer = false;
    std::vector<double> values; // integer columns hold whole numbers
};
void write_table(const Handle& parent, const std::string& name, const std::vector<Column>& columns);
// Reads the named columns (the file may hold more); throws when one is missing.
std::vector<Column> read_table(const Handle& parent, const std::string& name, std::vector<Column> wanted);

} // namespace flexapp::h5
