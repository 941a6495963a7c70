// Preloaded into the app by scripts/measure-busy-pool so that it sizes its worker pool for a 2-core
// machine (the pool takes its size from the processor count), whichever build is measured.
int get_nprocs(void);
int get_nprocs(void) { return 2; }
