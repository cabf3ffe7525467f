// A stand-in for a Windows program under Wine whose main thread has called
// ExitThread while another thread works on: the main thread ends here at
// once, and the process lives on in a thread that sleeps for the seconds
// given as the first argument after the program's name (600 by default).

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    static unsigned seconds = argc > 1 ? unsigned(std::atoi(argv[1])) : 600;
    pthread_t worker;
    if (pthread_create(
            &worker, nullptr,
            [](void*) -> void* {
                ::sleep(seconds);
                return nullptr;
            },
            nullptr) != 0)
        return 1;
    pthread_exit(nullptr);
}
