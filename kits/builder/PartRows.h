// The rows of one part's database that the merged database takes, read into
// memory, and a reader that reads parts' databases on a thread of its own
// while the caller goes on (copying the products).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Msi.h"

namespace VornBuilder {

struct PartRows {
  struct Table {
    std::string name;
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<std::string> keys;
    std::vector<std::vector<Win::MsiBulkValue>> rows;
  };
  std::vector<Table> tables;  // the merged ones the part has, in merge order
  std::string productCode;    // its ProductCode property, empty when it has none
};

// The tables of the parts the merged database takes, in this order.
extern const char* const PartTables[4];

// Reads the part's database; the installer layer's exceptions on failure.
// Values of stream columns are left null (such a table is not merged).
PartRows ReadPartRows(const std::string& databasePath);

// Reads databases in the order they are added, on its own thread. A database
// the thread could not read (whatever the reason) is read again by Take on
// the calling thread, so that its failure is raised there and as it would be
// without the thread; so are those after it.
class PartReader {
 public:
  PartReader();
  // Stops the thread after the database it reads.
  ~PartReader();
  PartReader(const PartReader&) = delete;
  PartReader& operator=(const PartReader&) = delete;

  void Add(const std::string& databasePath);
  // The rows of the database added index-th (from 0); waits for the thread.
  PartRows Take(size_t index);

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> paths_;
  std::vector<PartRows> rows_;  // of paths_[0, rows_.size())
  bool stopped_ = false;        // the thread reads no more
  bool stop_ = false;           // asked to stop
  std::thread thread_;
};

}  // namespace VornBuilder
