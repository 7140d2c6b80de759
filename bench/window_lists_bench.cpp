// How long the window's two lists take to follow an update: the progress list loaded with a whole
// IBPT table and walked line by line, and the log list growing by one line per product. Both ask
// for a repaint after every line, as the update does; the lists paint at most once per frame.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWindow>
#include <string>
#include <vector>

#include "app/list_box.h"

namespace {

// Painting only happens in a window the platform has exposed.
void ShowExposed(QWidget& widget) {
  widget.show();
  for (int i = 0; i < 100 && !(widget.windowHandle() && widget.windowHandle()->isExposed()); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

std::vector<std::string> IbptLines(int count) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    lines.push_back(std::to_string(10000000 + i) + ";;0;Descri\xE7\xE3o do item " +
                    std::to_string(i) +
                    ";13.45;15.45;18.00;0.00;01/01/2026;30/06/2026;abc123;26.1.A;IBPT");
  }
  return lines;
}

void ProgressListLoadAndWalk(benchmark::State& state) {
  const auto lines = IbptLines(static_cast<int>(state.range(0)));
  app::TListBox list;
  list.setGeometry(0, 0, 705, 15);
  ShowExposed(list);
  for (auto _ : state) {
    list.Assign(lines);
    for (int i = 0; i < list.Count(); ++i) list.SelectAndRepaint(i);
    list.Flush();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ProgressListLoadAndWalk)->Arg(11000)->Unit(benchmark::kMillisecond);

void LogListAppend(benchmark::State& state) {
  app::TListBox list;
  list.setGeometry(0, 0, 705, 296);
  ShowExposed(list);
  for (auto _ : state) {
    list.Clear();
    for (int i = 0; i < state.range(0); ++i) {
      list.Append("7891000000" + std::to_string(i) +
                  " - PRODUTO DE DEMONSTRA\xC7\xC3O - OK - NCM 22030000");
      list.SelectLastAndRepaint();
    }
    list.Flush();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LogListAppend)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
