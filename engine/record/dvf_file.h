#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The file operations the .dvf writer needs, behind an interface so a test can make them fail.
namespace engine::record {

struct ConstBuffer {
  const void* data;
  std::size_t size;
};

class DvfFile {
 public:
  virtual ~DvfFile() = default;
  // Writes every byte of the parts after everything written so far (by Append or WriteAt);
  // false (with errno kept in error()) when any byte could not be written.
  virtual bool Append(std::span<const ConstBuffer> parts) = 0;
  virtual bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) = 0;
  // Cuts the file to `size` bytes; Append goes on from there.
  virtual bool Truncate(std::uint64_t size) = 0;
  virtual int error() const = 0;
};

class DvfFileSystem {
 public:
  virtual ~DvfFileSystem() = default;
  // Creates the folder when it does not exist; true when it exists afterwards as a folder. False
  // when another user planted a link or folder on the way (nothing is made through it).
  virtual bool MakeDirectory(const std::string& path) = 0;
  // Creates a new file, never opening an existing one, following a link or writing into a folder
  // another user planted on the way; null with *error (errno, EEXIST for a name in use, EPERM for
  // a planted folder) on failure.
  virtual std::unique_ptr<DvfFile> CreateNew(const std::string& path, int* error) = 0;
  // Removes a file (never a folder, never what a link points to).
  virtual bool Remove(const std::string& path) = 0;
};

std::shared_ptr<DvfFileSystem> PosixDvfFileSystem();

}  // namespace engine::record
