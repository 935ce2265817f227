% Times the Octave peer and compares its trajectory with the engine's: the model written in Octave
% (tracking_ode45.m) and the same model wired from the block files through the Octave host
% (tracking_blocks, from OCTAVE_DIR), with what a call through a file costs.
%   octave-cli compare.m ENGINE_CSV ENGINE_SECONDS OUT_JSON OCTAVE_DIR
args = argv();
addpath(make_absolute_filename(args{4}));
engine = tracking_csv(args{1});
engine_seconds = str2double(args{2});
[t, z, seconds] = tracking_ode45(3);
% Octave's fastest run, against the engine's median one: the peer gets the better chance.
octave_seconds = min(seconds);
assert(numel(t), rows(engine));
difference = max(max(abs(z(:, 2:3) - engine(:, 3:4))));

files_seconds = Inf;
for k = 1:2
  start = tic();
  [tb, zb] = tracking_blocks();
  files_seconds = min(files_seconds, toc(start));
end
assert(tb, t);
files_difference = max(max(abs(zb(:, 2:3) - engine(:, 3:4))));
% One evaluation of the loop's rates makes four calls: the Wheelset outputs, the decoupling outputs
% twice (the algebraic loop's break) and the Wheelset derivatives. Each timed alone, many times.
wheelset = block_open('wheelset', [pi/4; 0; -1; 2.5; 0], 2500, 1500);
decoupling = block_open('decoupling', []);
x = [pi/4; 0; -1; 2.5; 0];
calls = 20000;
start = tic();
for k = 1:calls
  y = block_outputs(decoupling, 0, [], [0; 0; x; 0]);
end
outputs_us = toc(start) / calls * 1e6;
start = tic();
for k = 1:calls
  dx = block_derivatives(wheelset, 0, x, [0; 0]);
end
derivatives_us = toc(start) / calls * 1e6;
block_close(wheelset);
block_close(decoupling);

out = fopen(args{3}, 'w');
fprintf(out, ['{"octave_seconds": %.6g, "engine_seconds": %.6g, "max_difference_m": %.6g, ' ...
              '"octave_files_seconds": %.6g, "files_max_difference_m": %.6g, ' ...
              '"block_outputs_us": %.6g, "block_derivatives_us": %.6g}\n'], ...
        octave_seconds, engine_seconds, difference, files_seconds, files_difference, outputs_us, derivatives_us);
fclose(out);
printf('octave ode45: %.3f s a run, engine %.4f s a run, largest difference %.3g m\n', ...
       octave_seconds, engine_seconds, difference);
printf(['octave ode45 through the block files: %.3f s a run (%.1f times the model written in Octave), ' ...
        'largest difference from the engine %.3g m; a call costs %.1f us (block_outputs, decoupling), ' ...
        '%.1f us (block_derivatives, Wheelset)\n'], ...
       files_seconds, files_seconds / octave_seconds, files_difference, outputs_us, derivatives_us);
