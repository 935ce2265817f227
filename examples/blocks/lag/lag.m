% LAG  An example block: a first-order lag, x' = (u - x) / tau, y = x (a level-1 MEX S-function).
%
%   sizes = lag(t, x, u, 0)        the block's sizes vector (40 rows; 38 on a 32-bit host)
%   sizes = lag(t, x, u, 0, tau)   the same, with the block's parameter
%
% A worked example of a block of one's own (the project's README, "Adding a block"), not one of the
% project's deliverables. The simulation engine calls the block on its own fast path; at the command
% line only the sizes request above is served, and a bad tau is reported only to an engine.
%
% Input:      u(1), the command
% State:      x, starting at 0
% Output:     y = x (no direct feedthrough); for tau = 0, y = u (direct feedthrough)
% Parameter:  tau  1-by-1 time constant (s): a finite number, 0 or more
% Equation:   x' = (u - x) / tau; for tau = 0, x' = 0
%
% tau = 0 is the pure feedthrough y = u. The one state stays, held at 0 and read by nothing, so
% that the block has the same states for every tau (a sweep over tau down to 0 keeps one layout).
%
% S-function name "lag". In Octave: b = block_open('lag', tau) with the examples folder on the
% path, then block_outputs and block_derivatives (help block_open).
