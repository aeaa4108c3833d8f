#include <gtest/gtest.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "machine/standard_error.h"
#include "recomp/tcc_shim.h"
#include "tests/recomp/harness.h"
#include "tests/support/test_support.h"

using namespace recomp_test;

namespace {

constexpr uint32_t P1 = 0x80000000;

// A compile thread that waits for the test to open the gate, and optionally
// breaks the module's text first, as a faulty template would.
struct gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool break_text = false;
  bool refuse_start = false;
};
gate *g_gate = nullptr;

bool gated_start(std::thread &out, recompiler *rc, compile_job *job) {
  if (g_gate->refuse_start) return false;
  if (g_gate->break_text) {
    const size_t at = job->text.find("E0:;");
    job->text.insert(at, "S->r[0] = undeclared_name +;\n");
  }
  gate *gt = g_gate;
  out = std::thread([gt, rc, job] {
    {
      std::unique_lock<std::mutex> lock(gt->mu);
      gt->cv.wait(lock, [gt] { return gt->open; });
    }
    recomp_compile_thread(rc, job);
  });
  return true;
}

struct RecompCompile : ::testing::Test {
  flat_bus bus;
  recompiler rc;
  gate gt;
  recomp_thread_starter saved = recomp_start_thread;
  void SetUp() override {
    rc.callbacks = flat_callbacks();
    g_gate = &gt;
    recomp_start_thread = gated_start;
  }
  void TearDown() override {
    release();
    recomp_start_thread = saved;
    g_gate = nullptr;
  }
  void release() {
    std::lock_guard<std::mutex> lock(gt.mu);
    gt.open = true;
    gt.cv.notify_all();
  }
  void wait_done() {
    release();
    ASSERT_TRUE(test_support::wait_until([this] { return rc.job_done.load() == 1; }))
        << "the compile thread did not finish";
  }
  void miss(uint32_t pc) {
    int32_t label;
    rc.find_block(pc, label);
  }
  bool hits(uint32_t pc) {
    int32_t label;
    return rc.find_block(pc, label) != nullptr;
  }
};

TEST_F(RecompCompile, ServiceCompilesOnTheThreadAndInstallsAfterwards) {
  put_code(bus, 0x100, {0xE001, 0x000B, 0x0009});
  rc.bind_memory(bus.map());
  miss(P1 | 0x100);
  std::string error;
  ASSERT_TRUE(rc.service(error));
  ASSERT_NE(rc.job, nullptr);
  EXPECT_TRUE(rc.miss_queue.empty());
  // The batch misses again while it compiles and is queued once more.
  miss(P1 | 0x100);
  miss(P1 | 0x102);
  EXPECT_EQ(rc.miss_queue.size(), 2u);
  // While the thread runs the service changes nothing, the queue included.
  ASSERT_TRUE(rc.service(error));
  EXPECT_EQ(rc.miss_queue.size(), 2u);
  EXPECT_EQ(rc.modules.size(), 0u);
  wait_done();
  ASSERT_TRUE(rc.service(error)) << error;
  // Installed first; the queued batch then finds everything translated.
  EXPECT_EQ(rc.modules.size(), 1u);
  EXPECT_EQ(rc.generation, 1u);
  EXPECT_EQ(rc.job, nullptr);
  EXPECT_TRUE(rc.miss_queue.empty());
  EXPECT_TRUE(hits(P1 | 0x100));
  EXPECT_EQ(rc.modules_installed, 1u);
  EXPECT_EQ(rc.insns_translated, 2u);
  EXPECT_GT(rc.compile_ms, 0.0);
}

TEST_F(RecompCompile, BatchLimitKeepsTheRestQueuedInOrder) {
  std::vector<uint16_t> code(2600, 0x0009);
  code.push_back(0x001B);
  put_code(bus, 0x1000, code);
  rc.bind_memory(bus.map());
  for (uint32_t i = 0; i < 2500; i++) miss(P1 | (0x1000 + 2 * i));
  ASSERT_EQ(rc.miss_queue.size(), 2500u);
  std::string error;
  ASSERT_TRUE(rc.service(error));
  ASSERT_EQ(rc.miss_queue.size(), 500u);
  for (uint32_t i = 0; i < 500; i++) EXPECT_EQ(rc.miss_queue[i], P1 | (0x1000 + 2 * (2000 + i)));
  for (uint32_t i = 0; i < 2500; i++) ASSERT_EQ(rc.halfword_state[(0x1000 >> 1) + i], HALFWORD_UNSEEN);
  EXPECT_EQ(rc.job->requested.size(), 2000u);
}

TEST_F(RecompCompile, CodeRewrittenDuringTheCompileIsRefused) {
  put_code(bus, RAM_BASE + 0x400, {0xE001, 0x000B, 0x0009});
  rc.bind_memory(bus.map());
  miss(P1 | (RAM_BASE + 0x400));
  std::string error;
  ASSERT_TRUE(rc.service(error));
  put_code(bus, RAM_BASE + 0x404, {0x0008});  // the delay slot changes
  wait_done();
  ASSERT_TRUE(rc.service(error)) << error;
  EXPECT_EQ(rc.jobs_dropped, 1u);
  EXPECT_EQ(rc.modules.size(), 0u);
  EXPECT_FALSE(hits(P1 | (RAM_BASE + 0x400)));
  EXPECT_EQ(rc.miss_queue.size(), 1u);  // later misses queue it again
}

TEST_F(RecompCompile, BrokenModuleTextFailsWithTheCompilerMessages) {
  put_code(bus, 0x100, {0xE001, 0x001B});
  rc.bind_memory(bus.map());
  gt.break_text = true;
  miss(P1 | 0x100);
  std::string error;
  ASSERT_TRUE(rc.service(error));
  wait_done();
  EXPECT_FALSE(rc.service(error));
  EXPECT_EQ(error.rfind("TinyCC: ", 0), 0u) << error;
  EXPECT_GT(error.size(), 8u);
  EXPECT_EQ(error.back(), '\n');
  EXPECT_EQ(rc.job, nullptr);
  EXPECT_EQ(rc.modules.size(), 0u);
}

TEST_F(RecompCompile, ThreadThatCannotStartIsAFailedCompile) {
  put_code(bus, 0x100, {0xE001, 0x001B});
  rc.bind_memory(bus.map());
  gt.refuse_start = true;
  miss(P1 | 0x100);
  std::string error;
  EXPECT_FALSE(rc.service(error));
  EXPECT_EQ(error, "could not start the compile thread");
  EXPECT_EQ(rc.job, nullptr);
  EXPECT_FALSE(rc.worker.joinable());
}

// libtcc cannot be stopped safely once an allocation inside it fails: without
// the room a compile may need, the compiler is never started. The batch ends
// as a failed compile that says "out of memory", on the compile thread as at
// a power-on's compile on this one, and with the room back the same code
// compiles.
TEST_F(RecompCompile, CompileWithoutRoomNeverStarts) {
  put_code(bus, 0x100, {0xE001, 0x000B, 0x0009});
  const size_t room = tcc_shim_compile_room;
  const struct {
    const char *name;
    bool (*compile)(RecompCompile &t, std::string &error);
  } paths[] = {
      {"compile thread",
       [](RecompCompile &t, std::string &error) {
         t.miss(P1 | 0x100);
         if (!t.rc.service(error)) return false;
         t.wait_done();
         return t.rc.service(error);
       }},
      {"this thread", [](RecompCompile &t, std::string &error) { return t.rc.translate_now({P1 | 0x100}, error); }},
  };
  for (const auto &path : paths) {
    SCOPED_TRACE(path.name);
    rc.bind_memory(bus.map());
    tcc_shim_compile_room = size_t{1} << 60;  // more than any address space
    std::string error;
    const bool compiled = path.compile(*this, error);
    tcc_shim_compile_room = room;
    EXPECT_FALSE(compiled);
    EXPECT_EQ(error, "out of memory");
    EXPECT_EQ(rc.job, nullptr);
    EXPECT_EQ(rc.modules.size(), 0u);
    EXPECT_FALSE(hits(P1 | 0x100));

    rc.bind_memory(bus.map());
    error.clear();
    ASSERT_TRUE(path.compile(*this, error)) << error;
    EXPECT_EQ(rc.modules.size(), 1u);
    EXPECT_TRUE(hits(P1 | 0x100));
    rc.flush();
  }
}

TEST_F(RecompCompile, CompileErrors) {
  struct {
    const char *text;
    const char *error_start;
  } cases[] = {{"int x;\n", "TinyCC: no entry symbol"},
               {"void m(void) { return 1 +; }\nvoid setup(void) {}\n", "TinyCC: "},
               {"void m(void) { undefined_function(); }\nvoid setup(void) {}\n", "TinyCC: "}};
  for (const auto &c : cases) {
    compile_job job;
    job.callbacks = flat_callbacks();
    job.text = c.text;
    job.compile();
    EXPECT_EQ(job.error.rfind(c.error_start, 0), 0u) << c.text << " -> " << job.error;
    EXPECT_EQ(job.compiler_state, nullptr);
    EXPECT_EQ(job.m, nullptr);
  }
  compile_job unbound;
  unbound.text = "void m(void) {}\nvoid setup(void) {}\n";
  unbound.compile();
  EXPECT_FALSE(unbound.error.empty());
}

TEST_F(RecompCompile, DebugLineListsTheFirstEightMisses) {
  std::vector<uint16_t> code(40, 0x0009);
  code.push_back(0x001B);
  put_code(bus, 0x200, code);
  rc.bind_memory(bus.map());
  release();  // compiles run freely here
  setenv("RZ4K_RECOMP_DEBUG", "1", 1);
  struct {
    int misses;
    const char *line;
  } cases[] = {{3, "translate 3 misses: 80000200 80000202 80000204\n"},
               {12, "translate 12 misses: 80000200 80000202 80000204 80000206 80000208 8000020A 8000020C 8000020E\n"}};
  for (const auto &c : cases) {
    rc.bind_memory(bus.map());
    for (int i = 0; i < c.misses; i++) miss(P1 | uint32_t(0x200 + 2 * i));
    std::string error;
    testing::internal::CaptureStderr();
    rc.service(error);
    standard_error_drain(60000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  unsetenv("RZ4K_RECOMP_DEBUG");
}

// With standard error on a terminal whose output is stopped, the line is
// left to the copy's writer and the service goes on.
TEST_F(RecompCompile, DebugLineNeverWaitsOnStandardError) {
  put_code(bus, 0x200, {0x0009, 0x001B});
  rc.bind_memory(bus.map());
  release();
  const int status = test_support::status_with_standard_error_stopped([&] {
    setenv("RZ4K_RECOMP_DEBUG", "1", 1);
    miss(P1 | 0x200);
    std::string error;
    if (!rc.service(error)) return 1;
    // The compile thread is joined before the child ends.
    if (!test_support::wait_until([this] { return rc.job_done.load() == 1; })) return 2;
    return rc.service(error) ? 0 : 3;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(RecompCompile, DestructionWithACompileInFlight) {
  put_code(bus, 0x100, {0xE001, 0x001B});
  auto *other = new recompiler;
  other->callbacks = flat_callbacks();
  other->bind_memory(bus.map());
  int32_t label;
  other->find_block(P1 | 0x100, label);
  std::string error;
  ASSERT_TRUE(other->service(error));
  release();
  delete other;  // joins the thread and drops the job
  EXPECT_EQ(recomp_current(), nullptr);
}

}  // namespace
